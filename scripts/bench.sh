#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and runs each: every
# deliverable beside its reference loop in the same process, interleaved,
# nine times each (more with --benchmark_repetitions=N); each program ends
# with the ratio of medians and the goal. Info and debug logging is filtered
# out (ANDROID_LOG_TAGS='*:w'). Extra arguments go to every program, for
# example --benchmark_filter=encode. --build-only stops after the build (the
# test command uses it to keep the build without tests working).
#
# BENCH_RUNS=N runs the whole set N times (default 3). The ratio lines of
# every run are kept in build-bench/bench-results.txt, and bench/RESULTS.md
# is written from them: per row the lowest and highest ratio seen, how many
# runs met the goal, and the machine's load while they ran.
#   bash scripts/bench.sh [--build-only | benchmark arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh main test
bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DBT_BUILD_TESTS=OFF -DBT_FUZZ=OFF
if [ "${1:-}" = --build-only ]; then exit 0; fi
export ANDROID_LOG_TAGS='*:w'
runs=${BENCH_RUNS:-3}
out=build-bench/bench-results.txt
: > "$out"
loads=()
for run in $(seq 1 "$runs"); do
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
  for program in build-bench/bin/bench_*; do
    case "$program" in *bench_min_client) continue ;; esac
    echo "=== run $run: $program" | tee -a "$out"
    "$program" "$@" | tee -a "$out"
  done
done
loads+=("$(cut -d' ' -f1 /proc/loadavg)")
echo
echo "=== summary (also in $out)"
grep -E ' (met|MISSED)$' "$out"

# The results page. A ratio line reads, from the right: met or MISSED, the
# goal (two words), the ratio, the two times, the clock, the count of runs,
# and the row's name before them.
{
  echo "# Benchmark results"
  echo
  echo "Written by \`bash scripts/bench.sh\`; do not edit by hand. Each program runs a"
  echo "deliverable beside a reference loop that does the same work the plainest way,"
  echo "in the same process, interleaved; the ratio is of their medians (throughput:"
  echo "reference time over deliverable time, higher is better; time and growth rows:"
  echo "the other way round). How the rows are measured: [docs/testing.md](../docs/testing.md)."
  echo
  echo "- commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet 2>/dev/null || echo ' (with changes)')"
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- machine: $(nproc) processors; load average (1 min) at the start of each run and at the end: ${loads[*]}"
  echo "- runs of the whole set: $runs${*:+; arguments: $*}"
  echo
  echo "| Program | Row | Ratio (lowest–highest) | Goal | Runs that met it |"
  echo "|---|---|---|---|---|"
  awk '
    /^=== run [0-9]+: / { program = $4; sub(/.*\/bench_/, "", program); next }
    / (met|MISSED)$/ {
      n = NF
      ok = ($n == "met"); goal = $(n - 2) " " $(n - 1); ratio = $(n - 3) + 0
      row = $1; for (i = 2; i <= n - 8; i++) row = row " " $i
      key = program SUBSEP row
      if (!(key in seen)) { order[++count] = key; seen[key] = 1; lo[key] = ratio; hi[key] = ratio }
      if (ratio < lo[key]) lo[key] = ratio
      if (ratio > hi[key]) hi[key] = ratio
      runs[key]++; met[key] += ok; goals[key] = goal; names[key] = row; programs[key] = program
    }
    END {
      for (i = 1; i <= count; i++) {
        k = order[i]
        range = (lo[k] == hi[k]) ? sprintf("%.3f", lo[k]) : sprintf("%.3f–%.3f", lo[k], hi[k])
        g = goals[k]; sub(/>=/, "≥", g); sub(/<=/, "≤", g)
        printf "| %s | %s | %s | %s | %d of %d%s |\n", programs[k], names[k], range, g, met[k], runs[k], (met[k] < runs[k] ? " (missed)" : "")
      }
    }' "$out"
} > bench/RESULTS.md
echo "=== bench/RESULTS.md written"
