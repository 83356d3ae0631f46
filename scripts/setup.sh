#!/usr/bin/env bash
# Installs the Debian packages that one job needs, by name with apt-get, and
# nothing more. Safe to run again: packages already present are skipped.
#
#   bash scripts/setup.sh [set ...]      (default: main)
#
#   main     the build and the tour (scripts/tour.sh)
#   test     the test suite on the build machine: GoogleTest, clang and its
#            sanitizer and fuzzer runtimes, Google Benchmark
#   armhf    the 32-bit ARM build and its run under qemu-arm: the cross
#            compiler, the armhf platform libraries, GoogleTest and Java VM
#   android  the build against Android's C library: clang, lld, libc++
#            headers, the Android.bp formatter, libbase's headers, the armhf
#            liblog, libcutils and libbase (their symbols make the link stubs)
#   guest    the full-system 32-bit ARM emulator and cpio for its initramfs
#
# Packages that a job needs as files rather than installed (another
# architecture's build of a library the host has, a kernel for the ARM
# guest) are downloaded with apt-get download into <dir>/debs and unpacked
# with dpkg -x into <dir>/root, once:
#
#   bash scripts/setup.sh fetch <dir> <package[:arch]> ...
#
# Each step prints one line; apt's own output goes to build-setup.log (or
# $BT_SETUP_LOG), which is shown when a step fails. On a fresh machine
# installing needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A SETS=(
  [main]="cmake g++ make pkg-config android-liblog-dev android-libcutils-dev
          android-libbase-dev openjdk-17-jdk-headless iproute2 iputils-ping tshark bluez"
  [test]="libgtest-dev googletest clang libclang-rt-14-dev libbenchmark-dev"
  [armhf]="crossbuild-essential-armhf qemu-user qemu-user-binfmt
           android-liblog-dev:armhf android-libcutils-dev:armhf android-libbase-dev:armhf
           libgtest-dev:armhf openjdk-17-jdk-headless:armhf"
  [android]="clang lld libc++-14-dev blueprint-tools android-libbase-dev
             android-liblog-dev:armhf android-libcutils-dev:armhf android-libbase-dev:armhf"
  [guest]="qemu-system-arm cpio"
)

log=${BT_SETUP_LOG:-$PWD/build-setup.log}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# Runs one step with its output in the log (started afresh by the first step
# of a run); on failure shows the log.
log_started=0
step() {
  local what=$1
  shift
  if ((!log_started)); then : > "$log"; log_started=1; fi
  echo "setup: $what"
  echo "=== $what: $*" >> "$log"
  if ! "$@" >> "$log" 2>&1; then
    echo "setup: failed: $what; the log ($log) follows" >&2
    cat "$log" >&2
    exit 1
  fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

if [ "${1:-}" = fetch ]; then
  dir=${2:?usage: setup.sh fetch <dir> <package> ...}
  shift 2
  mkdir -p "$dir/debs" "$dir/root"
  dir=$(cd "$dir" && pwd)
  for pkg in "$@"; do
    stamp=$dir/debs/${pkg//:/_}.unpacked
    [ -e "$stamp" ] && continue
    name=${pkg%%:*}
    rm -f "$dir/debs/${name}_"*.deb
    step "downloading $pkg" sh -c "cd '$dir/debs' && apt-get download '$pkg'"
    step "unpacking $pkg" sh -c "dpkg -x '$dir/debs/${name}_'*.deb '$dir/root'"
    touch "$stamp"
  done
  exit 0
fi

sets=("$@")
if ((${#sets[@]} == 0)); then sets=(main); fi
missing=()
for set in "${sets[@]}"; do
  if [ -z "${SETS[$set]+x}" ]; then
    echo "setup: no package set '$set' (sets: ${!SETS[*]})" >&2
    exit 2
  fi
  for p in ${SETS[$set]}; do
    if ! installed "$p" && [[ " ${missing[*]} " != *" $p "* ]]; then missing+=("$p"); fi
  done
done
((${#missing[@]})) || exit 0

if [[ " ${missing[*]}" == *:armhf* ]] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  step "adding the armhf architecture to dpkg" $SUDO dpkg --add-architecture armhf
fi
if [[ " ${missing[*]} " == *" tshark "* ]]; then
  # tshark asks whether non-root users may capture; the answer does not matter here.
  step "answering tshark's capture question (no)" $SUDO sh -c \
    'echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections'
fi
step "updating the package lists" $SUDO apt-get -o DPkg::Lock::Timeout=600 update
step "installing ${missing[*]}" $SUDO env DEBIAN_FRONTEND=noninteractive \
  apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
