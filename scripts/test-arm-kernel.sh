#!/usr/bin/env bash
# The armhf test programs on a real 32-bit ARM kernel: a QEMU full-system
# guest (qemu-system-arm, machine virt, Cortex-A15, 2 processors, 1 GiB, no
# network card) boots Debian's armmp kernel with an initramfs that holds
# busybox, the kernel's TUN module, the armhf build (build-armhf/, built here
# when needed), the armhf libraries each program needs (from their NEEDED and
# RUNPATH) and the source tree's files the tests read. The guest runs every
# test of the armhf build as CTest does, one case per process, two at a time,
# each program in its own network namespace as every test program makes; it
# prints one line per program and a summary, and powers off. The exit status
# says whether all passed.
#
# Programs that load a Java VM (the imaging tests) are left out, with a line
# that says so: they run under qemu-arm (scripts/test-armhf.sh). In the guest
# the armhf VM starts in about a minute per case: 25 cases took 832 s, and a
# test that waits 5 s for an event failed there.
#
# The kernel and busybox-static are Debian's armhf packages, fetched with
# apt-get download into build-armhf/guest-cache/. Tests that need tools the
# guest lacks (nm, tshark, btmon) skip with the reason shown. Naming programs
# runs only theirs.
#   bash scripts/test-arm-kernel.sh [program ...]   (default: every program)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh main test armhf guest

build=build-armhf
echo "=== build $build (when needed)"
bash scripts/build.sh "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
  -DBT_BUILD_TESTS=ON > "$build.guest-build.log" 2>&1 || { cat "$build.guest-build.log"; exit 1; }
build_dir=$PWD/$build

kernel_pkg=$(apt-cache depends linux-image-armmp:armhf | sed -n 's/.*Depends: \(linux-image-[^ ]*\)/\1/p')
kernel_version=${kernel_pkg#linux-image-}
kernel_version=${kernel_version%:armhf}
cache=$build/guest-cache
bash scripts/setup.sh fetch "$cache" "$kernel_pkg" busybox-static:armhf

echo "=== initramfs"
guest=$build/guest
root=$guest/root
rm -rf "$guest"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,root,lib/modules,guest}
cp "$cache/root/bin/busybox" "$root/bin/busybox"
module=$(find "$cache/root/lib/modules/$kernel_version" -name tun.ko)
cp "$module" "$root/lib/modules/tun.ko"

# The tests as CTest runs them, one case per process (the cases of a program
# may rely on that), without qemu-arm: /guest/cases/<program> lists the
# program's cases, one --gtest_filter a line.
mkdir -p "$root/guest/cases"
jvm_programs=" "
for program in "$build"/tests/*; do
  if [ -f "$program" ] && readelf -d "$program" 2>/dev/null | grep -q '(NEEDED).*\[libjvm\.so\]'; then
    jvm_programs+="${program##*/} "
  fi
done
(cd "$build" && ctest --show-only=json-v1) | tr -d '\n' |
  grep -o '"command" *: *\[ *"[^"]*" *, *"[^"]*" *, *"--gtest_filter=[^"]*"' |
  sed 's/.*"\([^"]*\)" *, *"\(--gtest_filter=[^"]*\)"$/\1 \2/' |
  while read -r program filter; do
    program=${program#"$build_dir"/tests/}
    [[ "$jvm_programs" == *" $program "* ]] && continue
    if (($# == 0)) || [[ " $* " == *" $program "* ]]; then
      echo "$filter" >> "$root/guest/cases/$program"
    fi
  done

# The build tree and the source files at the paths they have here, so that
# RUNPATHs and the paths compiled into the tests hold; debug information is
# left behind. ELF files are collected for the library search below.
elf_files=()
copy_file() {  # copy_file <file>: to the same path in the guest
  local dest=$root$1
  mkdir -p "$(dirname "$dest")"
  if [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
    arm-linux-gnueabihf-objcopy --strip-debug "$1" "$dest"
    chmod --reference="$1" "$dest"
    elf_files+=("$1")
  else
    cp -p "$1" "$dest"
  fi
}
while read -r file; do
  [[ "$jvm_programs" == *" ${file#tests/} "* ]] || copy_file "$build_dir/$file"
done < <(
  cd "$build" && find bin lib tests -type f \
    ! -path 'lib/static/*' ! -path '*/CMakeFiles/*' ! -name '*.cmake' ! -name Makefile)
copy_file "$build_dir/bt_target_sources.txt"
while read -r file; do copy_file "$PWD/$file"; done < <(
  if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then git ls-files
  else find . -path './build*' -prune -o -path './.git' -prune -o -type f -print | sed 's|^\./||'; fi)

# Every library the ELF files need, found as the loader finds it: RUNPATH
# ($ORIGIN is the file's folder), then the armhf multiarch folders.
declare -A seen=()
interp=/lib/ld-linux-armhf.so.3
mkdir -p "$root/lib"
cp -L "$interp" "$root$interp"
while ((${#elf_files[@]})); do
  file=${elf_files[-1]}
  unset 'elf_files[-1]'
  dynamic=$(readelf -d "$file" 2>/dev/null || true)
  runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p' <<< "$dynamic")
  dirs=$(tr ':' '\n' <<< "${runpath//\$ORIGIN/$(dirname "$file")}")
  for needed in $(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<< "$dynamic"); do
    for dir in $dirs /lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf; do
      lib=$dir/$needed
      [ -e "$lib" ] || continue
      if [ -z "${seen[$lib]+x}" ]; then
        seen[$lib]=1
        if [ ! -e "$root$lib" ]; then
          mkdir -p "$root$dir"
          cp -L "$lib" "$root$lib"
        fi
        elf_files+=("$lib")
      fi
      break
    done
  done
done

cat > "$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin HOME=/root BT_BUILD_DIR=$build_dir
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/shm /dev/pts
mount -t tmpfs tmpfs /dev/shm
# Pseudo-terminals: the DUN tests use one as a serial link.
mount -t devpts devpts /dev/pts
# /tmp stays the initramfs's own folder: the build may live under it.
chmod 1777 /tmp
insmod /lib/modules/tun.ko
exec sh /guest/run
EOF
chmod +x "$root/init"
cp scripts/arm-kernel-run.sh "$root/guest/run"

(cd "$root" && find . | cpio -o -H newc --quiet) > "$guest/initramfs.cpio"
rm -rf "$root"
echo "initramfs: $(du -m "$guest/initramfs.cpio" | cut -f1) MiB, kernel $kernel_version"

echo "=== the armhf test programs on the ARM kernel"
if [ "$jvm_programs" != " " ]; then
  echo "left out:$jvm_programs(they load the Java VM; they run under qemu-arm)"
fi
start=$SECONDS
# No network card (-nic none); the console is the serial line on standard
# output. A guest that does not finish within an hour is stopped.
timeout 3600 qemu-system-arm -M virt -cpu cortex-a15 -smp 2 -m 1024 \
  -display none -monitor none -serial stdio -nic none -no-reboot \
  -kernel "$cache/root/boot/vmlinuz-$kernel_version" -initrd "$guest/initramfs.cpio" \
  -append "console=ttyAMA0 quiet panic=-1" < /dev/null | tr -d '\r' | tee "$guest/console.log"
echo "guest: $((SECONDS - start)) s from boot to power-off"
grep -qx 'guest: all test programs passed' "$guest/console.log"
