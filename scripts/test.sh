#!/usr/bin/env bash
# The whole test suite: a normal build, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer that fails on any report, the device's 32-bit ARM
# build under user-mode emulation, the fuzz targets for a bounded time, the
# tests that use threads under ThreadSanitizer, and the build without tests
# that the benchmarks use.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The fuzz targets run once, in their own step below.
run_suite() {
  local dir=$1
  shift
  echo "=== build $dir"
  bash scripts/build.sh "$dir" -DBT_BUILD_TESTS=ON "$@"
  echo "=== test $dir"
  (cd "$dir" && ctest --output-on-failure -j"$(nproc)" --timeout 300 -LE '^fuzz$')
}

run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DBT_SANITIZE=ON -DBT_FUZZ=OFF

echo "=== armhf: the 32-bit ARM build under qemu-arm"
bash scripts/test-armhf.sh

# Fuzz: every libFuzzer target for a bounded time (about 30 s each, see
# BT_FUZZ_TIME); scripts/fuzz.sh runs them longer.
echo "=== fuzz build"
(cd build && ctest --output-on-failure -j"$(nproc)" -L '^fuzz$')

# ThreadSanitizer: only the test programs marked THREADS (cmake/BtTargets.cmake)
# are built, and every test of theirs runs.
echo "=== build build-tsan (the tests that use threads)"
cmake -S . -B build-tsan -DBT_BUILD_TESTS=ON -DBT_TSAN=ON > build-tsan.configure.log 2>&1 ||
  { cat build-tsan.configure.log; exit 1; }
cmake --build build-tsan -j"$(nproc)" --target thread_tests
echo "=== test build-tsan"
(cd build-tsan &&
  TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1 \
    ctest --output-on-failure -j"$(nproc)" --timeout 300 -E '_NOT_BUILT$' -LE '^fuzz$')

# Nothing else builds with the tests off: build that configuration once, as
# scripts/bench.sh does, so the benchmarks keep building.
echo "=== build build-bench (tests off, Release)"
bash scripts/bench.sh --build-only
