#!/bin/sh
# Installs what is missing, builds, and serves the bundled example
# configuration in the foreground (Ctrl-C ends it).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target valtorin
exec "$BUILD/valtorin" --foreground --config "${1:-examples/plain.json}"
