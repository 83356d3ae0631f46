#!/usr/bin/env bash
# The system's main job: build, start the bundled stack-server emulator in a
# temporary BT_SYSROOT, and run a tour of the tools and libraries against it.
# Each step of the tour is a script in scripts/tour.d, run in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build

export BT_BIN=$PWD/build/bin
export BT_LIB=$PWD/build/lib
export BT_SYSROOT
BT_SYSROOT=$(mktemp -d /tmp/bttour.XXXXXX)
emu_log=$BT_SYSROOT/stackemu.log
"$BT_BIN/stackemu" > "$emu_log" 2>&1 &
emu_pid=$!
cleanup() {
  kill "$emu_pid" 2>/dev/null || true
  wait "$emu_pid" 2>/dev/null || true
  rm -rf "$BT_SYSROOT"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -S "$BT_SYSROOT/dev/socket/bt.int.adp.mr2" ] && break
  sleep 0.05
done

# Shown before each command of a step.
show() {
  echo
  echo "\$ $*"
  "$@" || echo "(exit status $?)"
}
export -f show

for step in scripts/tour.d/*.sh; do
  echo
  echo "################ $(head -n 2 "$step" | tail -n 1 | sed 's/^# //')"
  bash "$step"
done

echo
echo "################ what the emulator saw"
cat "$emu_log"
