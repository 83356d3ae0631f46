#!/usr/bin/env bash
# The tour against a build: starts the build's stack-server emulator in a
# temporary BT_SYSROOT and runs the steps of scripts/tour.d against it, each a
# script run in name order (or only the steps named, e.g. 40-imaging).
#   bash scripts/tour-steps.sh <build dir> [step ...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tour-steps.sh <build dir> [step ...]}
shift
steps=()
for name in "$@"; do steps+=("scripts/tour.d/$name.sh"); done
if ((${#steps[@]} == 0)); then steps=(scripts/tour.d/*.sh); fi

export BT_BIN=$PWD/$build/bin
export BT_LIB=$PWD/$build/lib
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
# Up to 30 s: an emulated build starts slower.
for _ in $(seq 600); do
  [ -S "$BT_SYSROOT/dev/socket/bt.int.adp.mr2" ] && break
  kill -0 "$emu_pid" 2>/dev/null || break
  sleep 0.05
done

# Shown before each command of a step.
show() {
  echo
  echo "\$ $*"
  "$@" || echo "(exit status $?)"
}
export -f show

for step in "${steps[@]}"; do
  echo
  echo "################ $(head -n 2 "$step" | tail -n 1 | sed 's/^# //')"
  bash "$step"
done

echo
echo "################ what the emulator saw"
cat "$emu_log"
