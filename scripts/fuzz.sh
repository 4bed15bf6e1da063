#!/bin/sh
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs
# each for a while on a scratch copy of its seed corpus.
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS (25) each
#   scripts/fuzz.sh fuzz_render     only the named targets
#   FUZZ_SECONDS=600 FUZZ_JOBS=2 scripts/fuzz.sh   long runs, two at a time
# A crash leaves its input as crash-* in build-fuzz/findings/<target>/, and
# the script fails; the logs are build-fuzz/findings/<target>.log.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh fuzz
BUILD=${BUILD:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-25}
JOBS=${FUZZ_JOBS:-1}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVALTORIN_FUZZ=ON -DVALTORIN_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2

targets=$*
if [ -z "$targets" ]; then
  targets=$(cd "$BUILD/fuzz" && ls fuzz_* | grep -v '\.' || true)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  t=$1
  out="$BUILD/findings/$t"
  rm -rf "$out" "$BUILD/scratch/$t"
  mkdir -p "$out" "$BUILD/scratch/$t"
  # The checked-in seeds stay untouched; new inputs go to the scratch corpus.
  if "$BUILD/fuzz/$t" "$BUILD/scratch/$t" "fuzz/corpus/$t" -max_total_time="$SECONDS_EACH" \
      -timeout=10 -rss_limit_mb=2048 -max_len=16384 -print_final_stats=1 \
      -artifact_prefix="$out/" >"$out.log" 2>&1; then
    echo "$t: ok ($(grep -E '^stat::number_of_executed_units' "$out.log" | awk '{print $2}') runs," \
      "$(grep -Eo 'cov: [0-9]+' "$out.log" | tail -1))"
  else
    echo "$t: FAILED, see $out.log and $out/" >&2
    grep -E 'ERROR|SUMMARY|runtime error' "$out.log" | head -5 >&2
    return 1
  fi
}

status=0
running=0
pids=""
for t in $targets; do
  run_one "$t" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    for p in $pids; do wait "$p" || status=1; done
    pids=""
    running=0
  fi
done
for p in $pids; do wait "$p" || status=1; done
exit $status
