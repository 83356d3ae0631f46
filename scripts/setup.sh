#!/usr/bin/env bash
# Installs what the build, the tour and the tests need on a fresh Debian
# machine. Safe to run again: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev googletest
  android-liblog-dev android-libcutils-dev android-libbase-dev
  openjdk-17-jdk-headless
  iproute2 iputils-ping
  tshark bluez
  clang libclang-rt-14-dev
  libbenchmark-dev
  # The 32-bit ARM build and its run under user-mode emulation.
  crossbuild-essential-armhf qemu-user qemu-user-binfmt
  android-liblog-dev:armhf android-libcutils-dev:armhf android-libbase-dev:armhf libgtest-dev:armhf
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
  fi
  # tshark asks whether non-root users may capture; the answer does not matter here.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
