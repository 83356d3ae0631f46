#!/usr/bin/env bash
# Refreshes third_party/bionic/ from a bionic tree (AOSP's bionic repository,
# or a copy holding at least libc/include, libc/kernel, libc/NOTICE and the
# symbol maps libc/libc.map.txt, libm/libm.map.txt, libdl/libdl.map.txt):
# builds the bionic build against the whole tree (at the default API level),
# then keeps only the headers that build included (from the compiler's
# dependency files), the NOTICE and the three maps. Run it again when a source
# starts to include a header of the C library that the copy lacks.
#   bash scripts/update-bionic.sh <bionic tree>
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(cd "${1:?usage: update-bionic.sh <bionic tree>}" && pwd)
build=build-bionic-update
debs=build-android/debs
bash scripts/setup.sh android
bash scripts/setup.sh fetch "$debs" libc++1-14:armhf libc++abi1-14:armhf libclang-rt-14-dev:armhf

rm -rf "$build"
mkdir -p "$build"
bash scripts/build.sh "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-android-arm.cmake \
  -DBT_BIONIC_DIR="$src" -DBT_ANDROID_DEBS="$PWD/$debs/root"

dest=third_party/bionic
rm -rf "$dest/libc" "$dest/libm" "$dest/libdl"
find "$build" -name '*.o.d' -exec cat {} + | tr ' \\' '\n\n' | grep '^/' |
  xargs realpath -e | sort -u | grep "^$src/" |
  while read -r header; do
    rel=${header#"$src"/}
    mkdir -p "$dest/$(dirname "$rel")"
    cp "$header" "$dest/$rel"
  done
# One header is kept under a name of its own: bits/timespec.h as
# bits/time_nsec.h (struct timespec), and the headers that include it name it so.
mv "$dest/libc/include/bits/timespec.h" "$dest/libc/include/bits/time_nsec.h"
sed -i 's|@file bits/timespec\.h|@file bits/time_nsec.h|' "$dest/libc/include/bits/time_nsec.h"
grep -rl '#include <bits/timespec\.h>' "$dest" | xargs -r sed -i 's|#include <bits/timespec\.h>|#include <bits/time_nsec.h>|'
for file in libc/NOTICE libc/libc.map.txt libm/libm.map.txt libdl/libdl.map.txt; do
  mkdir -p "$dest/$(dirname "$file")"
  cp "$src/$file" "$dest/$file"
done
rm -rf "$build" "$build.configure.log"
echo "third_party/bionic: $(find "$dest" -name '*.h' | wc -l) headers, the NOTICE and the maps from $src"
