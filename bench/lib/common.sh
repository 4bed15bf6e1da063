# shellcheck shell=bash disable=SC2034
# Shared helpers for the peer benchmark (sourced, not executed).
# Everything talks to 127.0.0.1 only.

BENCH_DIR=${BENCH_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
# The program under test: the project's own build unless told otherwise.
if [ -z "${VALTORIN_BIN:-}" ] && [ -x "$BENCH_DIR/../build/valtorin" ]; then
    VALTORIN_BIN=$(cd "$BENCH_DIR/../build" && pwd)/valtorin
fi
export VALTORIN_BIN
# Debian's python3 first: a version-manager shim in PATH costs ~0.1 s per call.
if [ -z "${PYTHON:-}" ]; then
    PYTHON=python3
    [ -x /usr/bin/python3 ] && PYTHON=/usr/bin/python3
fi
PY=$PYTHON

# CPU pinning: the tunnel under test gets PEER_CPU, load generators and
# backends get LOAD_CPU. PIN=0 turns pinning off.
PIN=${PIN:-1}
PEER_CPU=${PEER_CPU:-0}
LOAD_CPU=${LOAD_CPU:-1}

# Ports (all on 127.0.0.1).
PORT_BASE=${PORT_BASE:-18000}
P_IPERF=$((PORT_BASE + 1))     # iperf3 server
P_HTTP=$((PORT_BASE + 2))      # nginx HTTP backend
P_ECHO=$((PORT_BASE + 3))      # echo backend (memory scenario)
P_TUN=$((PORT_BASE + 10))      # tunnel listen port (client side)
P_TUN2=$((PORT_BASE + 11))     # second tunnel (TLS chain: origination -> termination)

# Connections a peer must be able to hold (the scale scenario's count):
# every relayed connection costs the peer two descriptors.
# HAProxy refuses to start when 2 x maxconn (plus a few) passes the limit.
FD_HARD=$(ulimit -Hn)
PEER_MAXCONN=${PEER_MAXCONN:-$(((FD_HARD - 150) / 2 < 10050 ? (FD_HARD - 150) / 2 : 10050))}

KEY=${KEY:-ec}                 # ec (ECDSA P-256) or rsa (RSA-2048)

# Run directory for configs, certs, logs. Created once per harness run.
if [ -z "${RUN:-}" ]; then
    RUN=$(mktemp -d "${TMPDIR:-/tmp}/valtorin-bench.XXXXXX")
    chmod 755 "$RUN"
fi
export RUN BENCH_DIR

log() { echo "# $*" >&2; }
die() { echo "ERROR: $*" >&2; exit 1; }

# taskset prefix for a CPU, or nothing when pinning is off.
pin() {
    if [ "$PIN" = 1 ]; then echo "taskset -c $1"; fi
}

# start_time PID: the process's start time (clock ticks since boot), which
# tells a process from a later one that got the same PID.
start_time() {
    cut -d')' -f2 "/proc/$1/stat" 2>/dev/null | cut -d' ' -f21
}

# spawn CPU LOGFILE CMD...: start CMD in the background (pinned), print its PID.
# taskset execs the command, so the PID is the program's own. The PID and its
# start time go to $RUN/started.pids until stop_pids stops it.
spawn() {
    local cpu=$1 logf=$2; shift 2
    # shellcheck disable=SC2046
    $(pin "$cpu") "$@" >"$logf" 2>&1 </dev/null &
    local pid=$!
    echo "$pid $(start_time "$pid")" >>"$RUN/started.pids"
    echo "$pid"
}

# still_started: PIDs of $RUN/started.pids that are still the processes we started.
still_started() {
    local pid st
    [ -f "$RUN/started.pids" ] || return 0
    while read -r pid st; do
        [ -n "$st" ] && [ "$(start_time "$pid")" = "$st" ] && echo "$pid"
    done <"$RUN/started.pids"
}

# wait_listen PORT [SECONDS]: wait until something listens on 127.0.0.1:PORT.
wait_listen() {
    local port=$1 secs=${2:-10} i
    for ((i = 0; i < secs * 20; i++)); do
        if ss -Hltn "sport = :$port" | grep -q .; then return 0; fi
        sleep 0.05
    done
    return 1
}

# wait_free PORT [SECONDS]: wait until nothing listens on PORT any more.
wait_free() {
    local port=$1 secs=${2:-10} i
    for ((i = 0; i < secs * 20; i++)); do
        if ! ss -Hltn "sport = :$port" | grep -q .; then return 0; fi
        sleep 0.05
    done
    return 1
}

# descendants PID...: all descendant PIDs of the given PIDs (not the PIDs themselves).
descendants() {
    "$PY" "$BENCH_DIR/tools/proc.py" tree "$@"
}

# is_running PID: true if the process exists and is not a zombie (processes
# started inside $(...) are reaped by init, which may take a while).
is_running() {
    local st
    st=$(cut -d')' -f2 "/proc/$1/stat" 2>/dev/null | cut -d' ' -f2)
    [ -n "$st" ] && [ "$st" != Z ]
}

# stop_pids PID...: TERM the given PIDs (and what they forked), wait up to 5 s,
# then KILL what is left. Only PIDs this harness started (or their children).
stop_pids() {
    local pids=("$@") all p i alive
    [ ${#pids[@]} -eq 0 ] && return 0
    # shellcheck disable=SC2207
    all=("${pids[@]}" $(descendants "${pids[@]}" 2>/dev/null))
    for p in "${all[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for ((i = 0; i < 100; i++)); do
        alive=0
        for p in "${all[@]}"; do is_running "$p" && alive=1; done
        [ $alive = 0 ] && break
        sleep 0.05
    done
    for p in "${all[@]}"; do is_running "$p" && kill -KILL "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
    if [ -f "$RUN/started.pids" ]; then # forget them: their PIDs may be reused later
        local re
        re=$(printf '%s|' "${pids[@]}")
        grep -vE "^(${re%|}) " "$RUN/started.pids" >"$RUN/started.pids.tmp"
        mv "$RUN/started.pids.tmp" "$RUN/started.pids"
    fi
    return 0
}

# raw RESULT-LINE fields: scenario peer params metric rep value
# Appends one TSV line to $RAW (and echoes it to stderr for progress).
raw() {
    local line
    line=$(printf '%s\t%s\t%s\t%s\t%s\t%s' "$@")
    echo "$line" >>"$RAW"
    echo "  raw: $line" >&2
}

# Certificates: CA + server cert for "localhost" / 127.0.0.1, per key type.
# make_certs ec|rsa -> prints directory with ca.crt server.crt server.key server.pem
make_certs() {
    local kt=$1 d="$RUN/certs-$1"
    if [ -f "$d/server.pem" ]; then echo "$d"; return 0; fi
    mkdir -p "$d"
    local algo=(-algorithm EC -pkeyopt ec_paramgen_curve:P-256)
    [ "$kt" = rsa ] && algo=(-algorithm RSA -pkeyopt rsa_keygen_bits:2048)
    (
        cd "$d" || exit 1
        openssl genpkey "${algo[@]}" -out ca.key 2>/dev/null
        openssl req -x509 -new -key ca.key -sha256 -days 30 -subj "/CN=bench test CA $kt" \
            -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.crt
        openssl genpkey "${algo[@]}" -out server.key 2>/dev/null
        openssl req -new -key server.key -subj "/CN=localhost" -out server.csr
        printf '%s\n' "basicConstraints=CA:FALSE" \
            "keyUsage=critical,digitalSignature,keyEncipherment" \
            "extendedKeyUsage=serverAuth" \
            "subjectAltName=DNS:localhost,IP:127.0.0.1" >ext.cnf
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
            -days 30 -sha256 -extfile ext.cnf -out server.crt 2>/dev/null
        cat server.crt server.key >server.pem
        chmod 644 ./*
    ) || die "certificate generation failed"
    echo "$d"
}
