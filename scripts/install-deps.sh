#!/bin/sh
# Installs the Debian packages that building and testing Valtorin need.
# Idempotent: asks apt only for what is missing, and refreshes the package
# lists only when something must be installed.
set -eu

PACKAGES="g++ cmake ninja-build pkg-config libssl-dev openssl libasio-dev \
nlohmann-json3-dev libgtest-dev googletest python3 python3-pytest curl procps \
groff-base mandoc"

# Extra sets, chosen by arguments: "fuzz" for the fuzzing and sanitizer
# tooling and the TLS scanner of the hygiene test, "bench" for the peers and load generators of bench/.
for extra in "$@"; do
  case "$extra" in
    fuzz) PACKAGES="$PACKAGES clang libclang-rt-14-dev libfuzzer-14-dev sslscan" ;;
    bench) PACKAGES="$PACKAGES iperf3 wrk stunnel4 haproxy nginx socat hitch \
libnginx-mod-stream util-linux python3" ;;
    *) echo "unknown package set: $extra" >&2; exit 2 ;;
  esac
done

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing:$missing" >&2
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
