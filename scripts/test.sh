#!/usr/bin/env bash
# The whole test suite, three times: a normal build, a build with
# AddressSanitizer and UndefinedBehaviorSanitizer that fails on any report,
# and the device's 32-bit ARM build under user-mode emulation.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

run_suite() {
  local dir=$1
  shift
  echo "=== build $dir"
  bash scripts/build.sh "$dir" -DBT_BUILD_TESTS=ON "$@"
  echo "=== test $dir"
  (cd "$dir" && ctest --output-on-failure -j"$(nproc)" --timeout 300)
}

run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DBT_SANITIZE=ON

echo "=== armhf: the 32-bit ARM build under qemu-arm"
bash scripts/test-armhf.sh
