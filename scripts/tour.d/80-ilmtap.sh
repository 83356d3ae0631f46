#!/usr/bin/env bash
# The stack-message tap: stackctl and a SIM session, seen by ilmtap and tshark
set -u
props=$BT_SYSROOT/data/property
work=$(mktemp -d "$BT_SYSROOT/tap.XXXXXX")
mkdir -p "$props"
echo bt.tap > "$props/persist.bt.adp.ipc_tap"

echo "# persist.bt.adp.ipc_tap=bt.tap: every process that talks to the stack server"
echo "# mirrors each message it sends or receives to the collector listening on the"
echo "# abstract socket @bt.tap. The collector writes one pcap capture:"
echo "#   \$ ilmtap bt.tap -w tap.pcap"
"$BT_BIN/ilmtap" bt.tap -w "$work/tap.pcap" 2> "$work/ilmtap.out" &
collector=$!
for _ in $(seq 200); do
  grep -q listening "$work/ilmtap.out" 2>/dev/null && break
  sleep 0.05
done
show "$BT_BIN/stackctl" 1 1ff 1 0
echo
echo "\$ sim_service    (a SIM access session; its lines left out)"
ANDROID_LOG_TAGS='*:w' "$BT_BIN/sim_service" > /dev/null || echo "(exit status $?)"
kill -TERM "$collector"
wait "$collector"
cat "$work/ilmtap.out"
rm -f "$props/persist.bt.adp.ipc_tap"

echo
echo "# The capture with the dissector (tshark -X lua_script:tools/wireshark/ilm.lua):"
if command -v tshark > /dev/null; then
  show tshark -X lua_script:tools/wireshark/ilm.lua -r "$work/tap.pcap" 2>&1 |
    grep -v '^Running as user'
  echo
  echo "# One message field by field (the log-mask request):"
  tshark -X lua_script:tools/wireshark/ilm.lua -r "$work/tap.pcap" -V -Y 'ilm.msg_id == 33' 2>&1 |
    sed -n '/^Stack message/,$p'
else
  echo "(tshark not installed: skipped)"
fi
rm -rf "$work"
