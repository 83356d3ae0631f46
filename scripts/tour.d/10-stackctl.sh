#!/usr/bin/env bash
# stackctl and logmaskctl against the emulator
set -u
show "$BT_BIN/stackctl" 1 1ff 1 0
show "$BT_BIN/stackctl" 2 /data/@btzem/stack.log
show "$BT_BIN/stackctl" 3 0x10
show "$BT_BIN/stackctl" 4
show "$BT_BIN/stackctl" 5 inquiry start 10
show "$BT_BIN/stackctl" 7
show "$BT_BIN/stackctl" 8
show "$BT_BIN/stackctl" 9 13:71:DA:7D:1A:00
show "$BT_BIN/logmaskctl" 0x3 300 0
echo
echo "# the emulator refuses the next log-mask request"
"$BT_BIN/stackemu" ctl status 33 0
show "$BT_BIN/logmaskctl" 1 0 0
"$BT_BIN/stackemu" ctl answer 33
