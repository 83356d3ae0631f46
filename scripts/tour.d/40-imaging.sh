#!/usr/bin/env bash
# The imaging bridge in a Java VM: an event from the stack server, an image push
set -u
java_dir=$BT_LIB/../java
if ! command -v java > /dev/null || [ ! -f "$java_dir/imaging_jni_demo.jar" ]; then
  echo "(no Java runtime or no demo build: the imaging step is skipped)"
  exit 0
fi

# The demo loads libimaging_jni, enables the service and listens on a thread
# of its own; the emulator then sends it one imaging message.
out=$BT_SYSROOT/bipdemo.out
echo
echo "\$ java -Djava.library.path=\$BT_LIB -cp imaging_jni.jar:imaging_jni_demo.jar com.korvane.bluetooth.bip.demo.BipDemo &"
ANDROID_LOG_TAGS='JNI_BIP:d *:w' java -Djava.library.path="$BT_LIB" \
  -cp "$java_dir/imaging_jni.jar:$java_dir/imaging_jni_demo.jar" \
  com.korvane.bluetooth.bip.demo.BipDemo > "$out" 2>&1 &
demo=$!
# Up to 60 s: a Java VM under emulation takes a while to start.
for _ in $(seq 1200); do
  grep -q "^listening" "$out" 2> /dev/null && break
  kill -0 "$demo" 2> /dev/null || break
  sleep 0.05
done
show "$BT_BIN/stackemu" ctl send bt.ext.adp.bip.mr2 700 48656c6c6f
wait "$demo" || echo "(exit status $?)"
echo
echo "# what the demo printed (JNI_BIP lines are the library's log)"
cat "$out"
