#!/usr/bin/env bash
# stackctl 6 and 10: the device database listing and the customization self-test
set -u
echo "# the emulator wrote a sample device database at start"
show "$BT_BIN/stackctl" 6
echo
echo "# the self-test over the sample tables of the libcustdata stand-in"
show "$BT_BIN/stackctl" 10
