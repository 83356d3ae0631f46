#!/usr/bin/env bash
# libdunppp: a ping each way through the dial-up adaptor
#
# In a private network namespace made for this step, dunpeer hands one end
# of a socket pair to libdunppp as the Bluetooth serial link, creates btn0
# (192.168.44.1/24) and plays the dialling peer at 192.168.44.150: each echo
# request leaves btn0 as a PPP frame on the link, the peer answers with a
# framed echo reply, and the adaptor writes the decoded packet back into
# btn0. Where no namespace can be made, only the PPP codec is shown.
set -u

codec_only() {
  echo "($1; showing the PPP codec alone)"
  show "$BT_BIN/dunpeer" --codec
}

if unshare -n true 2>/dev/null; then
  netns=(unshare -n)
elif unshare -rn true 2>/dev/null; then
  netns=(unshare -rn)
else
  codec_only "no private network namespace here"
  exit 0
fi
if ! command -v ping >/dev/null 2>&1; then
  codec_only "ping is not installed"
  exit 0
fi

work=$(mktemp -d /tmp/bttour-dun.XXXXXX)
export DUN_WORK=$work
"${netns[@]}" bash -c '
  set -u
  # Only what the ping sends crosses the link: no IPv6 chatter on btn0.
  echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6 2>/dev/null || true
  ip link set lo up 2>/dev/null || true
  "$BT_BIN/dunpeer" --replies 3 --timeout 20 > "$DUN_WORK/peer.out" 2> "$DUN_WORK/peer.log" &
  peer=$!
  for _ in $(seq 100); do
    ip -4 addr show dev btn0 2>/dev/null | grep -q 192.168.44.1 && break
    sleep 0.05
  done
  show ip -4 addr show dev btn0
  show ping -c 3 -i 0.3 -W 2 192.168.44.150
  wait "$peer"
  echo
  echo "# what crossed the serial link (dunpeer)"
  cat "$DUN_WORK/peer.out"
  echo
  echo "# the library log lines of the first round trip"
  sed -n "1,14p" "$DUN_WORK/peer.log"
' || echo "(the namespace step ended with status $?)"
rm -rf "$work"
exit 0
