#!/usr/bin/env bash
# Peer benchmark for TLS tunnel programs, loopback only.
#
#   bench/run.sh SCENARIO [PEER...]
#   bench/run.sh all [PEER...]        every scenario, then writes
#                                     bench/results/results-<date>.md and .tsv
#
# SCENARIO: throughput      plain->plain relay, iperf3 1 and 8 streams, vs direct
#           tls-throughput  client -> peer (plain->TLS) -> peer (TLS->plain) -> iperf3
#           rps             wrk https keep-alive -> peer (TLS->plain) -> nginx HTTP
#           handshakes      openssl s_time -new (a full handshake per connection,
#                           HTTP/1.0 GET) -> peer (TLS->plain) -> nginx HTTP
#           memory          MEM_CONNS idle connections (TLS->plain, and plain->plain)
#           scale           the same with SCALE_CONNS connections (socat left out:
#                           a process per connection)
#           tlsinfo         negotiated TLS version/cipher/group of each peer
# PEER:     stunnel4 haproxy socat nginx hitch valtorin (default: all;
#           valtorin is build/valtorin, or VALTORIN_BIN=/path/to/binary)
#
# Settings (environment): REPEATS=3 DURATION=4 (seconds per measurement)
#   KEY=ec|rsa (certificate for all scenarios but handshakes), HS_KEYS="ec rsa"
#   WRK_CONNS=32 STIME_PROCS=8 MEM_CONNS=2000 SCALE_CONNS=10000
#   SCALE_REPEATS=1 SCALE_PEERS="haproxy valtorin" SOCAT_MEM_CONNS=100 PIN=1 PEER_CPU=0 LOAD_CPU=1
#   PORT_BASE=18000 MAX_SECONDS=1800 (watchdog for the whole run)
set -u
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=peers/peers.sh
. "$BENCH_DIR/peers/peers.sh"

REPEATS=${REPEATS:-3}
DURATION=${DURATION:-4}
WRK_CONNS=${WRK_CONNS:-32}
STIME_PROCS=${STIME_PROCS:-8}
MEM_CONNS=${MEM_CONNS:-2000}
# Every relayed connection costs the peer two descriptors, and the hard limit
# on open files cannot be raised without privileges: the scale scenario holds
# as many as it allows, up to SCALE_CONNS.
SCALE_CONNS=${SCALE_CONNS:-10000}
FD_ROOM=$(((FD_HARD - 200) / 2))
[ "$SCALE_CONNS" -gt "$FD_ROOM" ] && SCALE_CONNS=$FD_ROOM
SCALE_REPEATS=${SCALE_REPEATS:-1}
# Scale is about how memory grows, so by default only the two programs with
# the least memory per connection in the memory scenario; socat forks a
# process per connection and is measured at fewer connections (its figure is
# linear anyway). Both keep the whole run within 15 minutes.
SCALE_PEERS=${SCALE_PEERS:-"haproxy valtorin"}
SOCAT_MEM_CONNS=${SOCAT_MEM_CONNS:-100}
HS_KEYS=${HS_KEYS:-"ec rsa"}
# openssl s_time counts whole seconds and stops after the first second boundary
# past -time, so each run lasts STIME_SECONDS to STIME_SECONDS+1 s; the rate
# uses the measured wall time.
STIME_SECONDS=${STIME_SECONDS:-$((DURATION > 1 ? DURATION - 1 : 1))}
MAX_SECONDS=${MAX_SECONDS:-1800}
RAW=${RAW:-$RUN/raw.tsv}
NOTES=${NOTES:-$RUN/notes.tsv}
: >"$RAW"
: >"$NOTES"

note() { # note SCENARIO PEER TEXT
    printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$NOTES"
    echo "  note [$1] $2: $3" >&2
}

# ---------------------------------------------------------------- run control
ulimit -n "$(ulimit -Hn)"
cleanup() {
    # shellcheck disable=SC2046
    stop_pids $(still_started) 2>/dev/null
    [ -n "${WATCHDOG:-}" ] && stop_pids "$WATCHDOG"
}
trap cleanup EXIT
trap 'echo "interrupted" >&2; exit 130' INT TERM
# Watchdog: the whole run ends by itself after MAX_SECONDS.
(sleep "$MAX_SECONDS" && kill -TERM $$) &
WATCHDOG=$!

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.4f\", $* }"; }
cpu_of() { "$PY" "$BENCH_DIR/tools/proc.py" cpu "$@"; }
mem_of() { "$PY" "$BENCH_DIR/tools/proc.py" mem "$@"; }

# snap_begin PID... : note the time, the CPU time of PIDs (the peer) and the
# per-CPU counters of /proc/stat, before one measurement.
snap_begin() {
    # shellcheck disable=SC2046
    SNAP_AES=$($(pin "$PEER_CPU") "$PY" "$BENCH_DIR/tools/proc.py" aes 0.1)
    SNAP_T0=$(now)
    SNAP_C0=0
    [ $# -gt 0 ] && SNAP_C0=$(cpu_of "$@")
    SNAP_S0=$("$PY" "$BENCH_DIR/tools/proc.py" cpustat)
}

# snap_end SCENARIO PEER PARAMS RUN PID... : after the measurement, record
#   peer_cpu_pct   CPU time of the peer's processes, % of one core (when PIDs given)
#   peer_core_pct  busy % of the peer's core (PEER_CPU), whoever used it
#   load_core_pct  busy % of the load generators' core (LOAD_CPU)
#   steal_pct      time the hypervisor took from both cores, % of their time
#   peer_core_aes  AES-256-GCM GB/s of the peer's core just before the run:
#                  on this VM it drops by a third for tens of seconds at a time
#                  (another guest on the same physical core), which slows
#                  every TLS row measured then, whichever program it is
# and set SNAP_DT (seconds) and SNAP_DCPU (peer CPU seconds).
snap_end() {
    local sc=$1 peer=$2 params=$3 rep=$4 a b
    shift 4
    SNAP_DT=$(calc "$(now) - $SNAP_T0")
    # shellcheck disable=SC2206
    a=($SNAP_S0)
    # shellcheck disable=SC2207
    b=($("$PY" "$BENCH_DIR/tools/proc.py" cpustat))
    if [ $# -gt 0 ]; then
        SNAP_DCPU=$(calc "$(cpu_of "$@") - $SNAP_C0")
        raw "$sc" "$peer" "$params" peer_cpu_pct "$rep" "$(calc "$SNAP_DCPU * 100 / $SNAP_DT")"
    fi
    local pc=$((PEER_CPU * 3)) lc=$((LOAD_CPU * 3))
    raw "$sc" "$peer" "$params" peer_core_pct "$rep" \
        "$(calc "(${b[pc]} - ${a[pc]}) * 100 / (${b[pc + 1]} - ${a[pc + 1]} + 0.001)")"
    raw "$sc" "$peer" "$params" load_core_pct "$rep" \
        "$(calc "(${b[lc]} - ${a[lc]}) * 100 / (${b[lc + 1]} - ${a[lc + 1]} + 0.001)")"
    raw "$sc" "$peer" "$params" peer_core_aes "$rep" "$SNAP_AES"
    raw "$sc" "$peer" "$params" steal_pct "$rep" \
        "$(calc "(${b[2]} - ${a[2]} + ${b[5]} - ${a[5]}) * 100 / (${b[1]} - ${a[1]} + ${b[4]} - ${a[4]} + 0.001)")"
}

# usable_peers SCENARIO MODE... -> requested peers that can run every MODE
usable_peers() {
    local sc=$1 p m why ok
    shift
    for p in $PEERS; do
        if ! why=$(peer_available "$p"); then note "$sc" "$p" "skipped: $why"; continue; fi
        ok=1
        for m in "$@"; do
            peer_supports "$p" "$m" || { note "$sc" "$p" "skipped: mode $m not supported by this peer"; ok=0; break; }
        done
        [ $ok = 1 ] && echo "$p"
    done
}

# ---------------------------------------------------------------- backends
start_iperf_server() {
    local pid
    pid=$(spawn "$LOAD_CPU" "$RUN/iperf3-server.log" iperf3 -s -B 127.0.0.1 -p "$P_IPERF")
    wait_listen "$P_IPERF" || die "iperf3 server did not start"
    echo "$pid"
}

start_http_backend() {
    local d="$RUN/http-backend" pid
    mkdir -p "$d/www"
    head -c 128 /dev/zero | tr '\0' 'x' >"$d/www/small.txt"
    cat >"$d/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes 1;
worker_rlimit_nofile 20000;
pid $d/nginx.pid;
error_log $d/error.log warn;
events { worker_connections 9000; }
http {
    access_log off;
    keepalive_requests 1000000;
    keepalive_timeout 600s;
    client_body_temp_path $d/body;
    proxy_temp_path $d/proxy;
    fastcgi_temp_path $d/fastcgi;
    uwsgi_temp_path $d/uwsgi;
    scgi_temp_path $d/scgi;
    server {
        listen 127.0.0.1:$P_HTTP backlog=4096;
        root $d/www;
    }
}
EOF
    chmod -R a+rX "$d"
    pid=$(spawn "$LOAD_CPU" "$d/nginx.log" nginx -e "$d/error.log" -p "$d" -c "$d/nginx.conf")
    wait_listen "$P_HTTP" || die "nginx HTTP backend did not start"
    echo "$pid"
}

start_echo_backend() {
    local pid
    pid=$(spawn "$LOAD_CPU" "$RUN/echo-backend.log" "$PY" "$BENCH_DIR/tools/echo_backend.py" "$P_ECHO" "$MAX_SECONDS")
    wait_listen "$P_ECHO" || die "echo backend did not start"
    echo "$pid"
}

# ---------------------------------------------------------------- load generators
# iperf_gbps PORT STREAMS -> Gbit/s received (one retry if iperf3 fails)
iperf_gbps() {
    local port=$1 streams=$2 g
    for _ in 1 2; do
        # shellcheck disable=SC2046
        g=$(timeout $((DURATION + 30)) $(pin "$LOAD_CPU") iperf3 -c 127.0.0.1 -p "$port" \
            -t "$DURATION" -P "$streams" -J 2>/dev/null | "$PY" "$BENCH_DIR/tools/parse.py" iperf)
        [ "$g" != nan ] && break
        sleep 1
    done
    echo "$g"
}

# Runs are interleaved: round r measures the baseline and every peer once
# (each peer started afresh), so slow drift of the machine is spread over all
# rows instead of favouring the ones measured at a good moment.

# one_iperf SCENARIO PEER PORT RUN PIDS... : one iperf3 run with 1 and one with 8 streams
one_iperf() {
    local sc=$1 peer=$2 port=$3 r=$4 s g
    shift 4
    for s in 1 8; do
        snap_begin "$@"
        g=$(iperf_gbps "$port" "$s")
        raw "$sc" "$peer" "streams=$s" gbps "$r" "$g"
        snap_end "$sc" "$peer" "streams=$s" "$r" "$@"
    done
}

# ---------------------------------------------------------------- scenarios
sc_throughput() {
    local ip peer peers pids r
    peers=$(usable_peers throughput plain)
    ip=$(start_iperf_server)
    for ((r = 1; r <= REPEATS; r++)); do
        log "throughput round $r: direct iperf3 (no relay)"
        one_iperf throughput direct "$P_IPERF" "$r"
        for peer in $peers; do
            log "throughput round $r: $peer"
            pids=$(peer_start "$peer" plain "$P_TUN" "$P_IPERF") || { note throughput "$peer" "failed to start"; continue; }
            # shellcheck disable=SC2086
            one_iperf throughput "$peer" "$P_TUN" "$r" $pids
            # shellcheck disable=SC2086
            peer_stop $pids
            wait_free "$P_TUN"
        done
    done
    stop_pids "$ip"
}

sc_tls_throughput() {
    local ip peer peers term orig r reuse=0
    peers=$(usable_peers tls-throughput orig term)
    ip=$(start_iperf_server)
    if grep -q $'^throughput\tdirect\t' "$RAW"; then
        # same measurement already made by the throughput scenario of this run
        log "tls-throughput: direct baseline taken from the throughput scenario of this run"
        grep $'^throughput\tdirect\t' "$RAW" | sed 's/^throughput/tls-throughput/' >"$RAW.tmp"
        cat "$RAW.tmp" >>"$RAW"
        rm -f "$RAW.tmp"
        reuse=1
    fi
    for ((r = 1; r <= REPEATS; r++)); do
        if [ $reuse = 0 ]; then
            log "tls-throughput round $r: direct iperf3 (no relay, no TLS)"
            one_iperf tls-throughput direct "$P_IPERF" "$r"
        fi
        for peer in $peers; do
            log "tls-throughput round $r: $peer (origination -> termination)"
            term=$(peer_start "$peer" term "$P_TUN2" "$P_IPERF") || { note tls-throughput "$peer" "failed to start"; continue; }
            orig=$(peer_start "$peer" orig "$P_TUN" "$P_TUN2") || {
                note tls-throughput "$peer" "failed to start"
                # shellcheck disable=SC2086
                peer_stop $term
                continue
            }
            # shellcheck disable=SC2086
            one_iperf tls-throughput "$peer" "$P_TUN" "$r" $orig $term
            # shellcheck disable=SC2086
            peer_stop $orig $term
            wait_free "$P_TUN"
            wait_free "$P_TUN2"
        done
    done
    stop_pids "$ip"
}

# one_wrk SCENARIO PEER URL RUN PIDS... : one wrk run, keep-alive
one_wrk() {
    local sc=$1 peer=$2 url=$3 r=$4 out rps p50 p99 err
    shift 4
    snap_begin "$@"
    # shellcheck disable=SC2046
    out=$(timeout $((DURATION + 30)) $(pin "$LOAD_CPU") wrk -t1 -c"$WRK_CONNS" -d"${DURATION}s" --latency "$url" 2>&1)
    read -r rps p50 p99 err <<<"$(echo "$out" | "$PY" "$BENCH_DIR/tools/parse.py" wrk)"
    raw "$sc" "$peer" "conns=$WRK_CONNS" rps "$r" "$rps"
    raw "$sc" "$peer" "conns=$WRK_CONNS" p50_ms "$r" "$p50"
    raw "$sc" "$peer" "conns=$WRK_CONNS" p99_ms "$r" "$p99"
    raw "$sc" "$peer" "conns=$WRK_CONNS" errors "$r" "$err"
    snap_end "$sc" "$peer" "conns=$WRK_CONNS" "$r" "$@"
}

sc_rps() {
    local hb peer peers pids r
    peers=$(usable_peers rps term)
    hb=$(start_http_backend)
    for ((r = 1; r <= REPEATS; r++)); do
        log "rps round $r: direct HTTP to the nginx backend (no TLS, no tunnel)"
        one_wrk rps direct-http "http://127.0.0.1:$P_HTTP/small.txt" "$r"
        for peer in $peers; do
            log "rps round $r: $peer"
            pids=$(peer_start "$peer" term "$P_TUN" "$P_HTTP") || { note rps "$peer" "failed to start"; continue; }
            # shellcheck disable=SC2086
            one_wrk rps "$peer" "https://127.0.0.1:$P_TUN/small.txt" "$r" $pids
            # shellcheck disable=SC2086
            peer_stop $pids
            wait_free "$P_TUN"
        done
    done
    stop_pids "$hb"
}

# one_stime PEER PARAMS RUN PIDS... : STIME_PROCS parallel s_time -new for STIME_SECONDS
one_stime() {
    local peer=$1 params=$2 r=$3 i conns failed spids=()
    shift 3
    rm -f "$RUN"/stime.*.out
    snap_begin "$@"
    for ((i = 0; i < STIME_PROCS; i++)); do
        # shellcheck disable=SC2046
        timeout $((DURATION + 30)) $(pin "$LOAD_CPU") openssl s_time -connect "127.0.0.1:$P_TUN" \
            -new -time "$STIME_SECONDS" -www /small.txt >"$RUN/stime.$i.out" 2>&1 &
        spids+=($!)
    done
    wait "${spids[@]}"
    snap_end handshakes "$peer" "$params" "$r" "$@"
    read -r conns failed <<<"$("$PY" "$BENCH_DIR/tools/parse.py" stime "$RUN"/stime.*.out)"
    raw handshakes "$peer" "$params" cps "$r" "$(calc "$conns / $SNAP_DT")"
    [ "$conns" -gt 0 ] && raw handshakes "$peer" "$params" cpu_us_per_conn "$r" "$(calc "$SNAP_DCPU * 1e6 / $conns")"
    raw handshakes "$peer" "$params" errors "$r" "$failed"
}

sc_handshakes() {
    local hb peer peers pids kt r
    peers=$(usable_peers handshakes term)
    hb=$(start_http_backend)
    for kt in $HS_KEYS; do
        for ((r = 1; r <= REPEATS; r++)); do
            for peer in $peers; do
                log "handshakes round $r: $peer key=$kt"
                pids=$(KEY=$kt peer_start "$peer" term "$P_TUN" "$P_HTTP") || { note handshakes "$peer" "failed to start"; continue; }
                # shellcheck disable=SC2086
                one_stime "$peer" "key=$kt" "$r" $pids
                # shellcheck disable=SC2086
                peer_stop $pids
                wait_free "$P_TUN"
            done
        done
    done
    stop_pids "$hb"
}

# wait_line FILE REGEX PID: print the first line of FILE matching REGEX, waiting
# while PID runs, at most 120 s.
wait_line() {
    local i line
    for ((i = 0; i < 1200; i++)); do
        line=$(grep -m1 "$2" "$1")
        [ -n "$line" ] && break
        kill -0 "$3" 2>/dev/null || break
        sleep 0.1
    done
    echo "$line"
}

# one_mem SCENARIO CONNS PEER MODE RUN : fresh peer, warm-up, idle RSS/PSS, CONNS connections, RSS/PSS
one_mem() {
    local sc=$1 conns=$2 peer=$3 mode=$4 r=$5 p="mode=$4" pids cpid tlsopt=() line ok rss0 pss0 rss1 pss1 n1
    [ "$sc" = scale ] && p="mode=$mode,conns=$conns"
    [ "$mode" = term ] && tlsopt=(--tls "$(make_certs "$KEY")/ca.crt")
    pids=$(peer_start "$peer" "$mode" "$P_TUN" "$P_ECHO") || { note "$sc" "$peer" "failed to start ($mode)"; return; }
    # memconn first opens and closes 20 connections (one-time set-up lands in the
    # idle figure), says IDLE and waits for SIGUSR1; then it opens MEM_CONNS.
    cpid=$(spawn "$LOAD_CPU" "$RUN/memconn.out" "$PY" "$BENCH_DIR/tools/memconn.py" "$P_TUN" "$conns" \
        "${tlsopt[@]}" --warmup 20 --hold 300)
    wait_line "$RUN/memconn.out" '^IDLE' "$cpid" >/dev/null
    sleep 0.5
    # shellcheck disable=SC2086
    read -r rss0 pss0 _ <<<"$(mem_of $pids)"
    kill -USR1 "$cpid" 2>/dev/null
    line=$(wait_line "$RUN/memconn.out" '^READY' "$cpid")
    sleep 0.5
    # shellcheck disable=SC2086
    read -r rss1 pss1 n1 <<<"$(mem_of $pids)"
    ok=$(echo "$line" | sed -n 's/.*ok=\([0-9]*\).*/\1/p')
    ok=${ok:-0}
    raw "$sc" "$peer" "$p" ok "$r" "$ok"
    if [ "$ok" -gt 0 ]; then
        raw "$sc" "$peer" "$p" rss_per_conn_kb "$r" "$(calc "($rss1 - $rss0) / $ok")"
        raw "$sc" "$peer" "$p" pss_per_conn_kb "$r" "$(calc "($pss1 - $pss0) / $ok")"
    fi
    raw "$sc" "$peer" "$p" idle_rss_kb "$r" "$rss0"
    raw "$sc" "$peer" "$p" idle_pss_kb "$r" "$pss0"
    raw "$sc" "$peer" "$p" procs "$r" "$n1"
    [ "$ok" -lt "$conns" ] && note "$sc" "$peer" "run $r ($mode): only $ok of $conns connections: $line $(grep -m1 'first error' "$RUN/memconn.out")"
    stop_pids "$cpid"
    # shellcheck disable=SC2086
    peer_stop $pids
    wait_free "$P_TUN"
}

sc_memory() {
    local eb peer mode r
    eb=$(start_echo_backend)
    for mode in term plain; do
        local peers
        peers=$(usable_peers memory "$mode")
        for ((r = 1; r <= REPEATS; r++)); do
            for peer in $peers; do
                log "memory round $r: $peer ($mode, $MEM_CONNS connections)"
                if [ "$peer" = socat ]; then
                    one_mem memory "$SOCAT_MEM_CONNS" "$peer" "$mode" "$r"
                else
                    one_mem memory "$MEM_CONNS" "$peer" "$mode" "$r"
                fi
            done
        done
    done
    stop_pids "$eb"
}

# scale: how memory grows with many more idle connections (one run by
# default: opening them takes most of the time).
sc_scale() {
    local eb peer mode r peers
    eb=$(start_echo_backend)
    for mode in term plain; do
        peers=$(usable_peers scale "$mode" | grep -xF -f <(tr ' ' '\n' <<<"$SCALE_PEERS"))
        for ((r = 1; r <= SCALE_REPEATS; r++)); do
            for peer in $peers; do
                log "scale round $r: $peer ($mode, $SCALE_CONNS connections)"
                one_mem scale "$SCALE_CONNS" "$peer" "$mode" "$r"
            done
        done
    done
    stop_pids "$eb"
}

# tlsinfo: what each peer negotiates with default settings, on its listening
# side (openssl s_client) and on its backend side (a TLS echo that logs it).
sc_tlsinfo() {
    local hb eb peer pids out certs n
    : >"$RUN/tlsinfo.tsv"
    hb=$(start_http_backend)
    for peer in $(usable_peers tlsinfo term); do
        pids=$(peer_start "$peer" term "$P_TUN" "$P_HTTP") || continue
        out=$(timeout 10 openssl s_client -connect "127.0.0.1:$P_TUN" -servername localhost -brief </dev/null 2>&1 |
            grep -E '^(Protocol version|Ciphersuite|Signature type|Server Temp Key):' |
            sed 's/^[^:]*: *//' | paste -sd' ' -)
        printf '%s\t%s\t%s\n' "$peer" "listen (term)" "$out" | tee -a "$RUN/tlsinfo.tsv"
        # shellcheck disable=SC2086
        peer_stop $pids
        wait_free "$P_TUN"
    done
    stop_pids "$hb"
    certs=$(make_certs "$KEY")
    eb=$(spawn "$LOAD_CPU" "$RUN/echo-tls.log" "$PY" "$BENCH_DIR/tools/echo_backend.py" "$P_ECHO" 120 \
        --tls "$certs/server.crt" "$certs/server.key")
    wait_listen "$P_ECHO" || die "TLS echo backend did not start"
    for peer in $(usable_peers tlsinfo orig); do
        pids=$(peer_start "$peer" orig "$P_TUN" "$P_ECHO") || continue
        n=$(grep -ac '^TLS ' "$RUN/echo-tls.log")
        "$PY" "$BENCH_DIR/tools/memconn.py" "$P_TUN" 1 --hold 0 >/dev/null 2>&1
        out=$(grep -a '^TLS ' "$RUN/echo-tls.log" | sed -n "$((n + 1))p" | cut -d' ' -f2-)
        printf '%s\t%s\t%s\n' "$peer" "backend (orig)" "${out:-no TLS connection seen}" | tee -a "$RUN/tlsinfo.tsv"
        # shellcheck disable=SC2086
        peer_stop $pids
        wait_free "$P_TUN"
    done
    stop_pids "$eb"
}

# ---------------------------------------------------------------- report
versions() {
    local p
    echo "| component | version |"
    echo "|---|---|"
    for p in $PEERS; do
        peer_available "$p" >/dev/null && echo "| $p | $(peer_version "$p") |"
    done
    echo "| iperf3 | $(iperf3 --version | head -1) |"
    echo "| wrk | $(wrk -v 2>&1 | head -1 | cut -d' ' -f1-2) |"
    echo "| openssl (CLI, library) | $(openssl version) |"
    echo "| nginx (HTTP backend) | $(nginx -v 2>&1) |"
    echo "| python3 (helpers) | $("$PY" -c 'import sys, ssl; print(sys.version.split()[0], ssl.OPENSSL_VERSION)') |"
    echo "| Debian packages | $(dpkg-query -W -f '${Package}=${Version} ' stunnel4 haproxy socat nginx libnginx-mod-stream hitch wrk iperf3 openssl libssl3 2>/dev/null) |"
    echo "| kernel | $(uname -r) |"
    echo "| CPU | $(nproc) x $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') |"
}

write_report() {
    local date=$1 t_all=$2
    local md="$BENCH_DIR/results/results-$date.md"
    mkdir -p "$BENCH_DIR/results"
    {
        echo "# Valtorin and peer benchmark results, $date"
        echo
        echo "Produced by \`bench/run.sh all\` in $(printf '%.0f' "$t_all") s."
        echo "Loopback only (127.0.0.1). Each figure is the median of $REPEATS runs, with [min-max];"
        echo "each throughput/rps/handshake run lasts $DURATION s; memory holds $MEM_CONNS connections,"
        echo "scale $SCALE_CONNS connections ($SCALE_REPEATS run)."
        if [ "$PIN" = 1 ]; then
            echo "Pinning: every process of the tunnel under test on CPU $PEER_CPU; load generators"
            echo "(iperf3 client, wrk, openssl s_time, memconn.py) and backends (iperf3 server,"
            echo "nginx HTTP, echo_backend.py) on CPU $LOAD_CPU. Peers run one worker/thread."
        else
            echo "Pinning: off."
        fi
        echo "Certificates: KEY=$KEY for all scenarios except handshakes (HS_KEYS=\"$HS_KEYS\")."
        echo
        echo "## Versions"
        echo
        versions
        echo
        echo "## Negotiated TLS (listen side: openssl s_client; backend side: TLS echo backend)"
        echo
        echo "| peer | side | negotiated |"
        echo "|---|---|---|"
        [ -f "$RUN/tlsinfo.tsv" ] && sed 's/\t/ | /g; s/^/| /; s/$/ |/' "$RUN/tlsinfo.tsv"
        echo
        echo "## Results"
        echo
        "$PY" "$BENCH_DIR/tools/summarize.py" "$RAW" --format md --notes "$NOTES"
        echo "## Machine-readable summary (JSON lines)"
        echo
        echo '```'
        "$PY" "$BENCH_DIR/tools/summarize.py" "$RAW" --format json
        echo '```'
        echo
        echo "Raw per-run lines: results-$date.tsv (scenario, peer, params, metric, run, value)."
    } >"$md"
    cp "$RAW" "$BENCH_DIR/results/results-$date.tsv"
    log "report written: bench/results/results-$date.md"
}

# ---------------------------------------------------------------- main
SCEN=${1:-}
[ -n "$SCEN" ] || { sed -n '2,24p' "$0"; exit 2; }
shift
PEERS=${*:-$ALL_PEERS}

summary() { # summary SCENARIO
    "$PY" "$BENCH_DIR/tools/summarize.py" "$RAW" --scenario "$1" --format json
    "$PY" "$BENCH_DIR/tools/summarize.py" "$RAW" --scenario "$1" --notes "$NOTES"
}

run_one() {
    local t0
    t0=$(now)
    case $1 in
    throughput) sc_throughput ;;
    tls-throughput) sc_tls_throughput ;;
    rps) sc_rps ;;
    handshakes) sc_handshakes ;;
    memory) sc_memory ;;
    scale) sc_scale ;;
    tlsinfo) sc_tlsinfo; return ;;
    *) die "unknown scenario $1" ;;
    esac
    log "$1 took $(calc "$(now) - $t0") s"
    summary "$1"
}

log "run directory: $RUN"
if [ "$SCEN" = all ]; then
    T0=$(now)
    for s in tlsinfo throughput tls-throughput rps handshakes memory scale; do run_one "$s"; done
    write_report "$(date +%Y-%m-%d)" "$(calc "$(now) - $T0")"
else
    run_one "$SCEN"
fi
