#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and runs each: every
# deliverable beside its reference loop in the same process, interleaved,
# nine times each (more with --benchmark_repetitions=N); each program ends
# with the ratio of medians and the goal. Info and debug logging is filtered
# out (ANDROID_LOG_TAGS='*:w'). Extra arguments go to every program, for
# example --benchmark_filter=encode. --build-only stops after the build (the
# test command uses it to keep the build without tests working).
#   bash scripts/bench.sh [--build-only | benchmark arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh main test
bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DBT_BUILD_TESTS=OFF -DBT_FUZZ=OFF
if [ "${1:-}" = --build-only ]; then exit 0; fi
export ANDROID_LOG_TAGS='*:w'
out=build-bench/bench-results.txt
: > "$out"
for program in build-bench/bin/bench_*; do
  case "$program" in *bench_min_client) continue ;; esac
  echo "=== $program" | tee -a "$out"
  "$program" "$@" | tee -a "$out"
done
echo
echo "=== summary (also in $out)"
grep -E ' (met|MISSED)$' "$out"
