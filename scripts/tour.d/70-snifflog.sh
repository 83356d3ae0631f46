#!/usr/bin/env bash
# libsnifflog: a short HCI exchange captured as btsnoop and decoded
set -u
captures=$BT_SYSROOT/data/@btzem
mkdir -p "$BT_SYSROOT/data/property" "$captures"

echo "# property unset: init returns 0 and no capture is written"
rm -f "$BT_SYSROOT/data/property/persist.bt.virtualsniff"
show "$BT_BIN/hci_transport"

echo
echo "# persist.bt.virtualsniff=1: the capture goes to /data/@btzem/ (debug log lines shown)"
echo 1 > "$BT_SYSROOT/data/property/persist.bt.virtualsniff"
show env ANDROID_LOG_TAGS='*:d' "$BT_BIN/hci_transport"
capture=$(ls -t "$captures"/hci_sniffer_log_log*.log 2>/dev/null | head -n 1)
if [ -z "$capture" ]; then
  echo "(no capture written)"
  exit 0
fi
echo
echo "# /data/@btzem/$(basename "$capture"): file header and first record"
show od -A d -t x1 -N 48 "$capture"

if command -v tshark > /dev/null; then
  show tshark -r "$capture"
else
  echo "(tshark not installed: skipped)"
fi
if command -v btmon > /dev/null; then
  show btmon -P -T -r "$capture"
else
  echo "(btmon not installed: skipped)"
fi
rm -f "$BT_SYSROOT/data/property/persist.bt.virtualsniff"
