#!/usr/bin/env bash
# For each library and program of a bionic build (scripts/test-android.sh),
# the symbols it takes from the C library (libc, libm, libdl: every import
# that none of its other libraries defines) that bionic's symbol maps do not
# offer on arm at the build's API level. One line per file; exits 1 when any
# file has such a symbol. Weak imports count too: the link leaves them
# unresolved without a word, and on an older device they are null.
#   bash scripts/android-symbols.sh [build dir]     (default: build-android)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-android}
api=$(sed -n 's/^BT_ANDROID_API:[A-Z]*=//p' "$build/CMakeCache.txt")
stubs=$build/stubs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The C library's offer at this level, from the stubs made from the maps.
sort -u "$stubs/c.symbols" "$stubs/m.symbols" "$stubs/dl.symbols" > "$tmp/offered"

# dynamic_symbols <file> <defined|undefined>: names, one a line, sorted.
dynamic_symbols() {
  readelf --dyn-syms -W "$1" | awk -v want="$2" '
    $1 ~ /^[0-9]+:$/ && $8 != "" && ($5 == "GLOBAL" || $5 == "WEAK") {
      if ((want == "undefined") == ($7 == "UND")) { sub(/@.*/, "", $8); print $8 }
    }' | sort -u
}

failed=0
for file in "$build"/lib/*.so "$build"/bin/*; do
  [ -f "$file" ] || continue
  dynamic_symbols "$file" undefined > "$tmp/imports"
  : > "$tmp/elsewhere"
  for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $needed in
      libc.so | libm.so | libdl.so) ;;
      *)
        lib=$build/lib/$needed
        [ -f "$lib" ] || lib=$stubs/$needed
        if [ ! -f "$lib" ]; then
          echo "$(basename "$file"): needs $needed, which this build does not have" >&2
          failed=1
          continue
        fi
        dynamic_symbols "$lib" defined >> "$tmp/elsewhere"
        ;;
    esac
  done
  sort -u -o "$tmp/elsewhere" "$tmp/elsewhere"
  comm -23 "$tmp/imports" "$tmp/elsewhere" > "$tmp/from_libc"
  comm -23 "$tmp/from_libc" "$tmp/offered" > "$tmp/missing"
  if [ -s "$tmp/missing" ]; then
    echo "$(basename "$file"): not offered at API $api: $(tr '\n' ' ' < "$tmp/missing")"
    failed=1
  else
    echo "$(basename "$file"): $(wc -l < "$tmp/from_libc") imported from libc, libm and libdl, all offered at API $api"
  fi
done
exit "$failed"
