#!/usr/bin/env bash
# The device's build files and the build against Android's C library (bionic).
#
# Every Android.bp file must be as bpfmt, the platform's own formatter of
# them, writes it (bpfmt -w <file> rewrites one so).
#
# The build against bionic: every deliverable compiled
# with clang for armv7a-linux-androideabi<API> against bionic's headers and
# linked, every symbol resolved, against stubs of the libraries the device
# offers at that level (cmake/toolchain-android-arm.cmake); then the report of
# the C library symbols each one imports (scripts/android-symbols.sh). Nothing
# runs: there is no bionic runtime on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh android
# Debian's armhf libc++ and libc++abi, whose symbols make the C++ library's
# stub, and clang's runtime helpers for ARM: files for the link, not installed.
bash scripts/setup.sh fetch build-android/debs \
  libc++1-14:armhf libc++abi1-14:armhf libclang-rt-14-dev:armhf

echo "=== Android.bp files under bpfmt"
mapfile -t bp_files < <(find . -path './build*' -prune -o -name Android.bp -print | sort)
bp_diff=$(bpfmt -d "${bp_files[@]}")
if [ -n "$bp_diff" ]; then
  echo "$bp_diff"
  echo "bpfmt: Android.bp files differ from bpfmt's form (bpfmt -w <file> rewrites one)" >&2
  exit 1
fi
echo "bpfmt: ${#bp_files[@]} Android.bp files, all in bpfmt's form"

echo "=== build build-android"
bash scripts/build.sh build-android -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-android-arm.cmake
echo "=== C library symbols of each library and program"
bash scripts/android-symbols.sh build-android
