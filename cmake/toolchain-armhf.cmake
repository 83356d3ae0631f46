# Cross build for the target: 32-bit ARM, hard-float (armhf), with Debian's
# cross compiler and the armhf builds of liblog, libcutils and GoogleTest
# (installed by scripts/setup.sh through dpkg's armhf architecture).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# Test programs run under user-mode emulation: CTest and GoogleTest's test
# discovery start them through qemu-arm; programs a test starts in turn are
# run by the kernel's binfmt handler (scripts/test-armhf.sh registers it).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# The armhf libraries are multiarch packages under /usr/lib/arm-linux-gnueabihf;
# headers without an architecture (Android, GoogleTest, the JDK's jni.h) are
# shared with the host.
#
# At run time the programs take the multiarch armhf C and C++ libraries
# (libc6:armhf, libstdc++6:armhf, which the armhf platform libraries pull in)
# through the host's own /lib/ld-linux-armhf.so.3, so qemu-arm needs no -L:
# pointing it at the cross compiler's copy of the C library mixes two builds
# of it in one process, and threads then crash at start.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

# The Java VM of the target's architecture, which the imaging tests load:
# Debian's armhf JDK, installed beside the host's (multiarch).
set(BT_TARGET_JAVA_HOME /usr/lib/jvm/java-17-openjdk-armhf CACHE PATH
  "Java home of the VM the imaging tests load")

# 64-bit file offsets and directory positions on the 32-bit target: without
# them lseek fails past 2 GiB (a long capture) and readdir gives up with
# EOVERFLOW on file systems whose directory positions are 64-bit hashes.
# GCC notes every ABI change of argument passing since GCC 7 on ARM; they are
# notes about old compilers, not faults of this code.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")
