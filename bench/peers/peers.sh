#!/usr/bin/env bash
# Start and stop the tunnel programs under test ("peers").
#
# As a library (sourced by run.sh):   peer_start PEER MODE LISTEN_PORT TARGET_PORT
# As a command:
#   peers/peers.sh start PEER MODE LISTEN_PORT TARGET_PORT   -> prints PID(s)
#   peers/peers.sh stop PID...
#   peers/peers.sh list
#
# PEER: stunnel4 haproxy socat nginx hitch valtorin
# MODE: plain  plain TCP listen  -> plain TCP backend (relay)
#       term   TLS listen        -> plain TCP backend (TLS termination)
#       orig   plain TCP listen  -> TLS backend       (TLS origination; verifies
#              the backend certificate against the test CA, name "localhost")
# KEY=ec|rsa picks the certificate (ECDSA P-256 or RSA-2048), default ec.
# The peer runs pinned to PEER_CPU (see lib/common.sh), with per-connection
# logging turned off and one worker process/thread where the peer has a choice.
#
# peer_start prints the PID(s) to stop on stdout and returns
#   0 started and listening, 2 mode not supported by this peer,
#   3 peer not installed / not configured (a note goes to stderr), 1 failed.

PEERS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../lib/common.sh
. "$PEERS_DIR/../lib/common.sh"

ALL_PEERS="stunnel4 haproxy socat nginx hitch valtorin"

# peer_available PEER -> 0 if it can run here, else prints a reason and returns 3
peer_available() {
    case $1 in
    stunnel4) command -v stunnel >/dev/null || { echo "stunnel not installed"; return 3; } ;;
    haproxy) command -v haproxy >/dev/null || { echo "haproxy not installed"; return 3; } ;;
    socat) command -v socat >/dev/null || { echo "socat not installed"; return 3; } ;;
    hitch) command -v hitch >/dev/null || { echo "hitch not installed"; return 3; } ;;
    nginx)
        command -v nginx >/dev/null || { echo "nginx not installed"; return 3; }
        [ -f /usr/lib/nginx/modules/ngx_stream_module.so ] ||
            { echo "nginx stream module (libnginx-mod-stream) not installed"; return 3; }
        ;;
    valtorin)
        [ -n "${VALTORIN_BIN:-}" ] || { echo "VALTORIN_BIN is not set"; return 3; }
        [ -x "$VALTORIN_BIN" ] || { echo "VALTORIN_BIN ($VALTORIN_BIN) is not an executable file"; return 3; }
        ;;
    *) echo "unknown peer $1"; return 3 ;;
    esac
    return 0
}

# peer_supports PEER MODE
peer_supports() {
    case $1:$2 in
    hitch:term) return 0 ;;
    hitch:*) return 1 ;;      # hitch only terminates TLS
    stunnel4:plain) return 1 ;; # stunnel always has TLS on one side
    *:plain | *:term | *:orig) return 0 ;;
    esac
    return 1
}

peer_start() {
    local peer=$1 mode=$2 lport=$3 tport=$4 why
    why=$(peer_available "$peer") || { echo "SKIP $peer: $why" >&2; return 3; }
    peer_supports "$peer" "$mode" || { echo "SKIP $peer: mode $mode not supported" >&2; return 2; }
    local certs
    certs=$(make_certs "$KEY") || return 1
    local dir="$RUN/$peer-$mode-$lport"
    rm -rf "$dir"
    mkdir -p "$dir"
    chmod 755 "$dir"
    local pid
    pid=$("start_$peer" "$mode" "$lport" "$tport" "$certs" "$dir") || return 1
    if ! wait_listen "$lport" 10; then
        echo "ERROR: $peer ($mode) did not listen on $lport; log:" >&2
        cat "$dir"/*.log >&2 2>/dev/null
        stop_pids "$pid"
        return 1
    fi
    echo "$pid"
}

peer_stop() {
    stop_pids "$@"
}

# ---------------------------------------------------------------- stunnel4
start_stunnel4() {
    local mode=$1 lport=$2 tport=$3 certs=$4 dir=$5
    {
        echo "foreground = yes"
        echo "pid ="
        echo "syslog = no"
        echo "debug = 3"
        echo "[tunnel]"
        echo "accept = 127.0.0.1:$lport"
        echo "connect = 127.0.0.1:$tport"
        case $mode in
        term)
            echo "cert = $certs/server.crt"
            echo "key = $certs/server.key"
            ;;
        orig)
            echo "client = yes"
            echo "CAfile = $certs/ca.crt"
            echo "verifyChain = yes"
            echo "checkHost = localhost"
            echo "sni = localhost"
            ;;
        esac
    } >"$dir/stunnel.conf"
    spawn "$PEER_CPU" "$dir/stunnel.log" stunnel "$dir/stunnel.conf"
}

# ---------------------------------------------------------------- haproxy
start_haproxy() {
    local mode=$1 lport=$2 tport=$3 certs=$4 dir=$5 bind_ssl="" srv_ssl=""
    [ "$mode" = term ] && bind_ssl="ssl crt $certs/server.pem"
    [ "$mode" = orig ] && srv_ssl="ssl verify required ca-file $certs/ca.crt sni str(localhost) verifyhost localhost"
    cat >"$dir/haproxy.cfg" <<EOF
global
    nbthread 1
    maxconn $PEER_MAXCONN
defaults
    mode tcp
    timeout connect 5s
    timeout client 600s
    timeout server 600s
frontend fe
    bind 127.0.0.1:$lport $bind_ssl
    default_backend be
backend be
    server s1 127.0.0.1:$tport $srv_ssl
EOF
    spawn "$PEER_CPU" "$dir/haproxy.log" haproxy -db -f "$dir/haproxy.cfg"
}

# ---------------------------------------------------------------- socat
start_socat() {
    local mode=$1 lport=$2 tport=$3 certs=$4 dir=$5 left right
    # nodelay: socat is the only peer here that does not set TCP_NODELAY by
    # default; without it small request/response exchanges stall on delayed ACKs.
    local lopts="bind=127.0.0.1,reuseaddr,fork,backlog=4096,nodelay"
    case $mode in
    plain)
        left="TCP-LISTEN:$lport,$lopts"
        right="TCP:127.0.0.1:$tport,nodelay"
        ;;
    term)
        left="OPENSSL-LISTEN:$lport,$lopts,cert=$certs/server.crt,key=$certs/server.key,verify=0"
        right="TCP:127.0.0.1:$tport,nodelay"
        ;;
    orig)
        left="TCP-LISTEN:$lport,$lopts"
        right="OPENSSL:127.0.0.1:$tport,nodelay,cafile=$certs/ca.crt,verify=1,commonname=localhost,snihost=localhost"
        ;;
    esac
    spawn "$PEER_CPU" "$dir/socat.log" socat "$left" "$right"
}

# ---------------------------------------------------------------- nginx (stream)
start_nginx() {
    local mode=$1 lport=$2 tport=$3 certs=$4 dir=$5 listen_ssl="" extra=""
    if [ "$mode" = term ]; then
        listen_ssl=" ssl"
        # nginx 1.22 leaves TLS 1.3 out of its default protocol list
        extra="ssl_certificate $certs/server.crt; ssl_certificate_key $certs/server.key;
        ssl_protocols TLSv1.2 TLSv1.3;"
    fi
    if [ "$mode" = orig ]; then
        extra="proxy_ssl on; proxy_ssl_verify on; proxy_ssl_trusted_certificate $certs/ca.crt;
        proxy_ssl_name localhost; proxy_ssl_server_name on; proxy_ssl_protocols TLSv1.2 TLSv1.3;"
    fi
    cat >"$dir/nginx.conf" <<EOF
load_module /usr/lib/nginx/modules/ngx_stream_module.so;
daemon off;
master_process on;
worker_processes 1;
worker_rlimit_nofile $(ulimit -Hn);
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections $((2 * PEER_MAXCONN + 64)); }
stream {
    server {
        listen 127.0.0.1:$lport$listen_ssl backlog=4096;
        proxy_pass 127.0.0.1:$tport;
        proxy_timeout 600s;
        $extra
    }
}
EOF
    spawn "$PEER_CPU" "$dir/nginx.log" nginx -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf"
}

# ---------------------------------------------------------------- hitch
start_hitch() {
    local mode=$1 lport=$2 tport=$3 certs=$4 dir=$5
    mkdir -p "$dir/ocsp"
    cat >"$dir/hitch.conf" <<EOF
frontend = "[127.0.0.1]:$lport"
backend = "[127.0.0.1]:$tport"
pem-file = "$certs/server.pem"
workers = 1
backlog = 4096
daemon = off
user = "nobody"
group = "nogroup"
log-level = 1
ocsp-dir = "$dir/ocsp"
tls-protos = TLSv1.2 TLSv1.3
EOF
    spawn "$PEER_CPU" "$dir/hitch.log" hitch --config="$dir/hitch.conf"
}

# ---------------------------------------------------------------- valtorin
start_valtorin() {
    local mode=$1 lport=$2 tport=$3 certs=$4 dir=$5 listen connect
    cp "$certs/server.crt" "$certs/server.key" "$certs/ca.crt" "$dir/"
    listen="{ \"address\": \"127.0.0.1\", \"port\": $lport }"
    connect="{ \"address\": \"127.0.0.1\", \"port\": $tport, \"tls\": false }"
    [ "$mode" = term ] && listen="{ \"address\": \"127.0.0.1\", \"port\": $lport,
      \"certs\": [ { \"cert\": \"server.crt\", \"key\": \"server.key\" } ] }"
    [ "$mode" = orig ] && connect="{ \"address\": \"127.0.0.1\", \"port\": $tport, \"tls\": true,
      \"server-name\": \"localhost\", \"ca\": [\"ca.crt\"] }"
    cat >"$dir/valtorin.json" <<EOF
{ "tunnels": [ { "listen": $listen, "connect": $connect } ] }
EOF
    spawn "$PEER_CPU" "$dir/valtorin.log" "$VALTORIN_BIN" --foreground --mono --config "$dir/valtorin.json"
}

# ---------------------------------------------------------------- versions
peer_version() {
    case $1 in
    stunnel4) stunnel -version 2>&1 | grep -m1 '^stunnel' ;;
    haproxy) haproxy -v 2>&1 | head -1 ;;
    socat) socat -V 2>&1 | grep -m1 'socat version' ;;
    nginx) nginx -v 2>&1 ;;
    hitch) hitch --version 2>&1 | head -1 ;;
    valtorin) [ -x "${VALTORIN_BIN:-}" ] && "$VALTORIN_BIN" --version --mono 2>&1 | grep -v '^$' | head -2 | tr '\n' ' ' ;;
    esac
}

# ---------------------------------------------------------------- CLI
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case ${1:-} in
    start)
        shift
        [ $# -eq 4 ] || die "usage: $0 start PEER MODE LISTEN_PORT TARGET_PORT"
        peer_start "$@"
        ;;
    stop)
        shift
        peer_stop "$@"
        ;;
    list)
        for p in $ALL_PEERS; do
            if why=$(peer_available "$p"); then echo "$p: available"; else echo "$p: unavailable ($why)"; fi
        done
        ;;
    *) sed -n '2,20p' "$0" ;;
    esac
fi
