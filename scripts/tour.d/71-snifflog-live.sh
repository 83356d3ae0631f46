#!/usr/bin/env bash
# libsnifflog: the live stream, read by btmon while the transport runs
set -u
if ! command -v btmon > /dev/null; then
  echo "(btmon not installed: skipped)"
  exit 0
fi
props=$BT_SYSROOT/data/property
work=$(mktemp -d "$BT_SYSROOT/live.XXXXXX")
mkdir -p "$props" "$BT_SYSROOT/data/@btzem"
echo 1 > "$props/persist.bt.virtualsniff"
echo bt.sniff > "$props/persist.bt.virtualsniff.stream"

echo "# persist.bt.virtualsniff.stream=bt.sniff: the capture is also served on the abstract"
echo "# socket @bt.sniff. The transport starts and waits for a line on its standard input;"
echo "# meanwhile the viewer connects and hands the stream to btmon:"
echo "#   \$ hci_transport --wait"
echo "#   \$ sniffstream bt.sniff | btmon -P -T -r /dev/stdin"
# The transport reads its go-ahead from a pipe the tour holds open.
mkfifo "$work/go"
ANDROID_LOG_TAGS='*:e BTSNIFF:d' "$BT_BIN/hci_transport" --wait < "$work/go" > "$work/transport" 2>&1 &
transport=$!
exec 3> "$work/go"
for _ in $(seq 200); do
  grep -q '^waiting' "$work/transport" && break
  sleep 0.05
done
"$BT_BIN/sniffstream" bt.sniff 2> "$work/viewer" | stdbuf -oL btmon -P -T -r /dev/stdin > "$work/btmon" &
viewer=$!
for _ in $(seq 200); do
  grep -q 'reading' "$work/viewer" && break
  sleep 0.05
done
# Go: the exchange runs while btmon reads; deinit ends the stream.
echo go >&3
exec 3>&-
wait "$transport" || echo "(transport exit status $?)"
wait "$viewer" || echo "(viewer exit status $?)"

echo
echo "# the transport (its per-record debug lines left out)"
grep -v -e 'ts=' -e ucTemp "$work/transport"
echo
echo "# the viewer"
cat "$work/viewer"
echo
echo "# btmon, live"
cat "$work/btmon"
rm -rf "$work"
rm -f "$props/persist.bt.virtualsniff.stream" "$props/persist.bt.virtualsniff"
