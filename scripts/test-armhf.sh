#!/usr/bin/env bash
# The test suite on the device's architecture: a cross build for 32-bit ARM
# (armhf) into build-armhf/, its tests run under qemu-arm user-mode
# emulation, the imaging tests in Debian's armhf Java VM among them and the
# network-device tests each in its own network namespace; then the tour's
# imaging demo on the armhf build, in the armhf Java VM.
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

echo "=== the tour's imaging demo on build-armhf, in the armhf Java VM"
java_home=$(sed -n 's/^BT_TARGET_JAVA_HOME:[A-Z]*=//p' build-armhf/CMakeCache.txt)
# In a private network namespace where one can be made, so that the socket
# names cannot meet another run's.
netns=()
if unshare -n true 2>/dev/null; then netns=(unshare -n); fi
demo=$("${netns[@]}" env PATH="$java_home/bin:$PATH" \
         bash scripts/tour-steps.sh build-armhf 40-imaging 2>&1) || { echo "$demo"; exit 1; }
echo "$demo"
# The demo gets the emulator's event, both confirmations, and ends its loop.
for line in "onCallback: event 0 params \[700, 5, 48656c6c6f\]" "bipiPushImageNative: true" \
            "startListenNative returned true"; do
  grep -q "$line" <<< "$demo" || { echo "armhf imaging demo: no line '$line'" >&2; exit 1; }
done
if grep -q "^no " <<< "$demo"; then
  echo "armhf imaging demo: an event or a confirmation did not arrive" >&2
  exit 1
fi
