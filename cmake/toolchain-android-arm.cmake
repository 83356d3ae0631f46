# Build against Android's C library (bionic) for the 32-bit ARM device, with
# clang for armv7a-linux-androideabi<API>. Nothing built here runs on this
# machine (there is no bionic runtime): the build proves that every
# deliverable compiles against the device's headers and links, with every
# symbol resolved, against the libraries the device offers at that level.
#
#   cmake -S . -B build-android -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-android-arm.cmake
#
# scripts/test-android.sh fetches what the link needs and runs the build and
# the symbol report. The headers:
#   - bionic's C library headers and the kernel headers for ARM, the subset
#     the build includes, in third_party/bionic/ (scripts/update-bionic.sh);
#   - libc++ (Debian's libc++-14-dev), the device's C++ library;
#   - liblog, libcutils and libbase as Debian packages them
#     (android-liblog-dev, android-libcutils-dev, android-libbase-dev), and
#     the JDK's jni.h.
# The links (cmake/AndroidLink.cmake): stubs of libc, libm and libdl generated
# from bionic's symbol maps, of liblog, libcutils, libbase and libc++ from
# Debian's armhf builds of them, and clang's runtime helpers for ARM.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(BT_BIONIC ON)

# The lowest level the code builds at: android::base::unique_fd, the owner of
# the deliverables' descriptors, hands each one to fdsan
# (android_fdsan_exchange_owner_tag, android_fdsan_close_with_tag), which the
# C library has from 29; below it bionic's headers do not declare those calls
# (docs/device-build.md). Bionic's headers and maps tell nothing older apart from 21.
set(BT_ANDROID_API 29 CACHE STRING "Android API level the bionic build targets (21 or more)")
if(BT_ANDROID_API LESS 21)
  message(FATAL_ERROR "BT_ANDROID_API ${BT_ANDROID_API}: bionic's headers and maps describe levels from 21")
endif()
set(BT_BIONIC_DIR ${CMAKE_CURRENT_LIST_DIR}/../third_party/bionic CACHE PATH
  "Bionic's headers and symbol maps (libc/include, libc/kernel, *.map.txt)")
set(BT_LIBCXX_INCLUDE /usr/lib/llvm-14/include/c++/v1 CACHE PATH "libc++'s headers")

set(triple armv7a-linux-androideabi${BT_ANDROID_API})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_ASM_COMPILER_TARGET ${triple})

# No host header is seen: only bionic's (with the kernel's for ARM), after
# libc++'s for C++, and those the build names.
set(bionic_includes
  "-isystem ${BT_BIONIC_DIR}/libc/include"
  "-isystem ${BT_BIONIC_DIR}/libc/kernel/uapi/asm-arm"
  "-isystem ${BT_BIONIC_DIR}/libc/kernel/uapi"
  "-isystem ${BT_BIONIC_DIR}/libc/kernel/android/uapi")
string(JOIN " " bionic_includes ${bionic_includes})
# 64-bit file offsets as on the device's build (Android.bp); C++ without
# exceptions and run-time type information, the platform build's defaults.
set(CMAKE_C_FLAGS_INIT "-nostdlibinc ${bionic_includes} -D_FILE_OFFSET_BITS=64")
set(CMAKE_ASM_FLAGS_INIT "-nostdlibinc")
set(CMAKE_CXX_FLAGS_INIT
  "-nostdlibinc -nostdinc++ -isystem ${BT_LIBCXX_INCLUDE} ${bionic_includes} -D_FILE_OFFSET_BITS=64 -fno-exceptions -fno-rtti")

# Every link names its libraries itself (cmake/AndroidLink.cmake) and leaves
# nothing undefined. (The compile flags above reach the links too, where the
# header options have nothing to do.)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
    "-fuse-ld=lld -nostdlib -Wl,--no-undefined -Wno-unused-command-line-argument")
endforeach()
# The compiler checks compile only: the stubs to link against are built later.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
