#!/usr/bin/env bash
# The test suite on the device's architecture: a cross build for 32-bit ARM
# (armhf) into build-armhf/, its tests run under qemu-arm user-mode
# emulation, the network-device tests each in its own network namespace.
# Tests that need a Java VM are not built there (no VM of the target's
# architecture).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh main test armhf

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# CTest starts each test program through qemu-arm; the programs a test starts
# in turn (stackctl, stackemu, ...) are armhf too and run through the
# kernel's binfmt handler for ARM, registered here when it is missing.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-arm" ]; then
  if [ ! -e "$binfmt/register" ]; then
    $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" || true
  fi
  if [ -e "$binfmt/register" ]; then
    grep -v '^#' /usr/lib/binfmt.d/qemu-arm.conf | $SUDO tee "$binfmt/register" > /dev/null || true
  fi
fi
if ! head -n 1 "$binfmt/qemu-arm" 2>/dev/null | grep -qx enabled; then
  echo "armhf: no binfmt handler for ARM programs (needs root and binfmt_misc;" \
       "qemu-user-binfmt provides /usr/lib/binfmt.d/qemu-arm.conf)" >&2
  exit 1
fi

echo "=== build build-armhf"
bash scripts/build.sh build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
  -DBT_BUILD_TESTS=ON
echo "=== test build-armhf"
# One line that shows which build runs: pointer width and machine name.
build-armhf/tests/target_abi_test --gtest_brief=1 | grep '^target:'
(cd build-armhf && ctest --output-on-failure -j"$(nproc)" --timeout 600)
