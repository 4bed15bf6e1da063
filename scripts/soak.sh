#!/bin/sh
# Soak and fault run over loopback, a few minutes at most: thousands of
# connections through a plain and a TLS tunnel of valtorin --foreground
# --mono, then descriptor exhaustion, a stalled backend and silent
# handshakes. Prints a summary and fails on any fault.
#   scripts/soak.sh [--connections N] [--concurrency N] [--seed N]
# Builds build/ first unless VALTORIN_BIN names a program to use.
set -eu
cd "$(dirname "$0")/.."
if [ -z "${VALTORIN_BIN:-}" ]; then
  scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j2 --target valtorin
  VALTORIN_BIN=$PWD/build/valtorin
fi
exec timeout 600 /usr/bin/python3 tests/soak/soak.py --binary "$VALTORIN_BIN" "$@"
