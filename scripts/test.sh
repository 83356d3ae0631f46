#!/usr/bin/env bash
# The whole test suite: a normal build, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer that fails on any report, the device's 32-bit ARM
# build under user-mode emulation and on a 32-bit ARM kernel in a full-system
# guest, the Android.bp files under the platform's formatter, the build
# against Android's C library with its symbol report, the fuzz targets for a
# bounded time, the tests that use threads under ThreadSanitizer, and the
# build without tests that the benchmarks use. Each step says how long it
# took, and the times are listed again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

times=()
summary() {
  local status=$?
  echo
  echo "=== time of each step"
  printf '%s\n' "${times[@]}"
  exit "$status"
}
trap summary EXIT

# step <name> <command ...>: runs the command as one timed step.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "=== $name"
  "$@"
  local took=$((SECONDS - start))
  times+=("$(printf '%6d s  %s' "$took" "$name")")
  echo "=== $name: done in $took s"
}

# The fuzz targets run once, in their own step below.
run_suite() {
  local dir=$1
  shift
  bash scripts/build.sh "$dir" -DBT_BUILD_TESTS=ON "$@"
  (cd "$dir" && ctest --output-on-failure -j"$(nproc)" --timeout 300 -LE '^fuzz$')
}

asan_suite() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan -DBT_SANITIZE=ON -DBT_FUZZ=OFF
}

# Fuzz: every libFuzzer target for a bounded time (about 30 s each, see
# BT_FUZZ_TIME); scripts/fuzz.sh runs them longer.
fuzz_targets() {
  (cd build && ctest --output-on-failure -j"$(nproc)" -L '^fuzz$')
}

# ThreadSanitizer: only the test programs marked THREADS (cmake/BtTargets.cmake)
# are built, and every test of theirs runs.
tsan_suite() {
  cmake -S . -B build-tsan -DBT_BUILD_TESTS=ON -DBT_TSAN=ON > build-tsan.configure.log 2>&1 ||
    { cat build-tsan.configure.log; exit 1; }
  cmake --build build-tsan -j"$(nproc)" --target thread_tests
  (cd build-tsan &&
    TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1 \
      ctest --output-on-failure -j"$(nproc)" --timeout 300 -E '_NOT_BUILT$' -LE '^fuzz$')
}

step "set-up" bash scripts/setup.sh main test
step "build and test: build" run_suite build
step "build and test: build-asan (AddressSanitizer, UndefinedBehaviorSanitizer)" asan_suite
step "armhf: the 32-bit ARM build under qemu-arm" bash scripts/test-armhf.sh
step "arm kernel: the armhf tests in a 32-bit ARM guest" bash scripts/test-arm-kernel.sh
step "android: Android.bp under bpfmt; every deliverable built and linked against bionic" \
  bash scripts/test-android.sh
step "fuzz targets" fuzz_targets
step "build and test: build-tsan (the tests that use threads)" tsan_suite
# Nothing else builds with the tests off: build that configuration once, as
# scripts/bench.sh does, so the benchmarks keep building.
step "build: build-bench (tests off, Release)" bash scripts/bench.sh --build-only
