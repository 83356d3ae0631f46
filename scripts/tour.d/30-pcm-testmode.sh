#!/usr/bin/env bash
# libpcmroute and libfactorymode against the emulator
set -u
# The libraries log through the Android log on standard error; show their
# debug lines too.
export ANDROID_LOG_TAGS='*:d'

echo "# the PCM setting of entry 0 (bytes 23 10 00 00), then its switch byte 01"
show "$BT_BIN/pcmclient" bluetooth-pcm 0
show "$BT_BIN/pcmclient" sco-accept 1
show "$BT_BIN/pcmclient" bluetooth-pcm 2

echo
echo "# test mode: query, enter with an address, leave (which writes the factory"
echo "# address back); the address file must exist, the library updates it in place"
head -c 6 /dev/zero > "$BT_SYSROOT/data/BT_Addr"
show "$BT_BIN/factorytool" query
show "$BT_BIN/factorytool" enter 12:34:56:78:9A:BC
show "$BT_BIN/factorytool" query
show "$BT_BIN/factorytool" read-addr
show "$BT_BIN/factorytool" leave
show "$BT_BIN/factorytool" query
show "$BT_BIN/factorytool" read-addr

echo
echo "# the emulator refuses the next power-on: entering stops there"
"$BT_BIN/stackemu" ctl status 100 0
show "$BT_BIN/factorytool" enter
"$BT_BIN/stackemu" ctl answer 100
show "$BT_BIN/factorytool" query
