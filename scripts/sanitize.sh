#!/bin/sh
# Builds with sanitizers and runs the tests against that build.
#   scripts/sanitize.sh          ASan + UBSan, every test (unit and end to
#                                end) in build-asan
#   scripts/sanitize.sh tsan     ThreadSanitizer, the engine's tests (unit
#                                tests of src/tunnel and the end-to-end relay
#                                tests) in build-tsan; slow, not part of CI
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
kind=${1:-asan}

# A report fails the run; leaks are checked at every exit of the program.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

case "$kind" in
  asan)
    cmake --preset asan >/dev/null
    cmake --build build-asan -j2
    ctest --test-dir build-asan --output-on-failure -j2 --timeout 900
    ;;
  tsan)
    cmake --preset tsan >/dev/null
    cmake --build build-tsan -j2
    ctest --test-dir build-tsan --output-on-failure -j2 --timeout 900 \
      -R "${TSAN_TESTS:-^(Relay|BackendTls|TlsSetup|Endpoint|LiteralDial|ResolveListen|e2e)}"
    ;;
  *) echo "usage: $0 [asan|tsan]" >&2; exit 2 ;;
esac
