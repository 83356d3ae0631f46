#!/usr/bin/env bash
# libsimaccess: the SIM side answers a session played by the emulator
set -u
echo "# sim_service stands in for the service that owns the SIM: it loads"
echo "# libsimaccess, opens the adaptor's socket, registers its event callback and"
echo "# activates the service. The emulator then plays a remote SIM access client"
echo "# (authorization, connection, SIM connect, one APDU, disconnection) and"
echo "# sim_service answers each SIM request with its confirmation."
show env ANDROID_LOG_TAGS='*:w' "$BT_BIN/sim_service"

echo
echo "# Single indications with chosen fields (stackemu ctl simap <indication>"
echo "# field=value ...), the emulator's session script switched off; the"
echo "# dispatcher's log lines (tag BTSIMAP_EXT_HDL) are shown on standard error."
"$BT_BIN/stackemu" ctl set simap.script 0 > /dev/null || true
env ANDROID_LOG_TAGS='BTSIMAP_EXT_HDL:i *:w' "$BT_BIN/sim_service" --listen 1500 &
listener=$!
sleep 0.3
for ind in "SIM_RESET_REQ type=1" "AUTH_REQ_TIMEOUT_RFCLOSE_IND lap=0x0a0b0c uap=0x0d nap=0x0e0f" \
           "SIM_APDU_REQ apdu=00:b0:00:00:10" "CARD_STATUS_IND_SENT_IND status=3" "2421"; do
  echo
  echo "\$ stackemu ctl simap $ind"
  # shellcheck disable=SC2086
  "$BT_BIN/stackemu" ctl simap $ind || echo "(exit status $?)"
  sleep 0.2
done
wait "$listener" || echo "(sim_service exit status $?)"
"$BT_BIN/stackemu" ctl set simap.script 1 > /dev/null || true
