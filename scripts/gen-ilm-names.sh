#!/usr/bin/env bash
# Writes the message names of the dissector tools/wireshark/ilm.lua from the
# project's own tables, so that they cannot drift from them: every
# identifier the emulator names (`stackemu --names`, its names), and every
# MSG_ID_BT_* the layer's headers define that the emulator does not name (its
# name without the prefix).
#
#   bash scripts/gen-ilm-names.sh [--check] [build]
#
# --check writes nothing and fails when the file is not what it would write.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
build=${1:-build}
lua=tools/wireshark/ilm.lua
headers=(common/stackmsg/stack_server.h lib/simaccess/include/simap_messages.h
         standins/bipcore/bipcore_messages.h)

names=$(
  {
    "$build/bin/stackemu" --names | sed 's/^/1 /'
    sed -nE 's/^ *MSG_ID_BT_([A-Z0-9_]+) *= *([0-9]+),?.*/2 \2 \1/p' "${headers[@]}"
  } | sort -k2,2n -k1,1n | awk '!seen[$2]++ { printf "  [%d] = \"%s\",\n", $2, $3 }'
)
begin='^-- BEGIN message names'
end='^-- END message names'
new=$(awk -v names="$names" -v b="$begin" -v e="$end" '
  $0 ~ b { print; print "local msg_names = {"; print names; print "}"; skip = 1; next }
  $0 ~ e { skip = 0 }
  !skip { print }' "$lua")
if ((check)); then
  if [ "$new" != "$(cat "$lua")" ]; then
    echo "$lua: its message names differ from the project's tables; run scripts/gen-ilm-names.sh" >&2
    diff <(echo "$new") "$lua" >&2 || true
    exit 1
  fi
  exit 0
fi
printf '%s\n' "$new" > "$lua"
