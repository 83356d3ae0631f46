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

props=$BT_SYSROOT/data/property
rm -f "$captures"/hci_sniffer_log_log*.log
echo "kept by the user" > "$captures/notes.txt"
echo
echo "# persist.bt.virtualsniff.max_packets=2, max_files=3: the seven packets go into four"
echo "# captures of two records at most (within one second the later ones are numbered _1, _2,"
echo "# _3); the oldest is removed, and notes.txt, not a capture, stays"
echo 2 > "$props/persist.bt.virtualsniff.max_packets"
echo 3 > "$props/persist.bt.virtualsniff.max_files"
show env ANDROID_LOG_TAGS='*:e BTSNIFF:d' "$BT_BIN/hci_transport" 2>&1 | grep -v -e 'ts=' -e ucTemp
show ls "$captures"
if command -v tshark > /dev/null; then
  for capture in $(ls -tr "$captures"/hci_sniffer_log_log*.log); do
    show tshark -r "$capture"
  done
fi
rm -f "$props/persist.bt.virtualsniff.max_packets" "$props/persist.bt.virtualsniff.max_files"

echo
echo "# persist.bt.virtualsniff.mode=filtered: commands and events whole, data packets cut to"
echo "# their HCI and L2CAP headers; the name says .filtered"
echo filtered > "$props/persist.bt.virtualsniff.mode"
show "$BT_BIN/hci_transport"
capture=$(ls -t "$captures"/*.filtered.log | head -n 1)
echo
echo "# /data/@btzem/$(basename "$capture"): the echo's payload \"ping\" is nowhere in the file"
if grep -q ping "$capture"; then echo "(ping found)"; else echo "(ping not found)"; fi
if command -v tshark > /dev/null; then
  show tshark -r "$capture"
  show tshark -r "$capture" -T fields -E header=y -e frame.number -e bthci_acl.chandle \
    -e btl2cap.cid -e frame.len -e frame.cap_len
fi
if command -v btmon > /dev/null; then
  echo
  echo "# btmon (5.66) takes a record's original length for its size, so it cannot read a cut"
  echo "# record: it shows the packets up to the first cut one, which it misreads, and stops"
  show btmon -P -T -r "$capture"
fi
rm -f "$props/persist.bt.virtualsniff.mode" "$props/persist.bt.virtualsniff" "$captures/notes.txt"
