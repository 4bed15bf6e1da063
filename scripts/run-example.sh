#!/bin/sh
# Installs what is missing, builds, makes throw-away demo certificates in
# examples/certs (git-ignored), starts a small HTTP service on
# 127.0.0.1:8000 for the examples to relay to, and serves an example
# configuration in the foreground (Ctrl-C ends both).
#
#   scripts/run-example.sh [CONFIG]      default: examples/termination.json
#
# The default terminates TLS on 127.0.0.1:8443; try, from another terminal:
#   curl --cacert examples/certs/ca.pem https://localhost:8443/
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${BUILD:-build}
CONFIG=${1:-examples/termination.json}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target valtorin
scripts/make-demo-certs.sh examples/certs

# The backend serves a directory of its own, so that nothing else (the demo
# keys least of all) can be fetched through the tunnels. If the port is
# taken, the service that holds it is the backend instead.
SITE=$(mktemp -d)
echo "Hello through Valtorin." >"$SITE/index.html"
python3 -m http.server --bind 127.0.0.1 --directory "$SITE" 8000 >/dev/null 2>&1 &
BACKEND=$!
cleanup() {
  kill "$BACKEND" 2>/dev/null || true
  rm -rf "$SITE"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

case "$CONFIG" in
*termination.json) echo "try: curl --cacert examples/certs/ca.pem https://localhost:8443/" >&2 ;;
esac
"$BUILD/valtorin" --foreground --config "$CONFIG"
