# The link side of the bionic build (cmake/toolchain-android-arm.cmake): every
# library and program links against stubs of the platform libraries the
# device offers, generated at build time, and leaves nothing undefined.
#
#   libc, libm, libdl   from bionic's symbol maps: what apps may use on arm at
#                       BT_ANDROID_API (cmake/AndroidStub.cmake)
#   liblog, libcutils,  from Debian's armhf builds of them (android-liblog-dev,
#   libbase             android-libcutils-dev, android-libbase-dev): their
#                       dynamic symbols
#   libc++              from Debian's armhf libc++ and libc++abi, fetched
#                       into BT_ANDROID_DEBS by scripts/test-android.sh
# and clang's runtime helpers for ARM (the ARM run-time ABI's memory copies,
# divisions and conversions, linked into each module as on the device), from
# the same place. Each stub's symbol list lands beside it
# (stubs/<name>.symbols); scripts/android-symbols.sh reads them.
enable_language(ASM)

set(BT_ANDROID_DEBS ${CMAKE_BINARY_DIR}/debs/root CACHE PATH
  "Debian's armhf libc++, libc++abi and clang runtime, unpacked (scripts/test-android.sh)")
set(BT_ANDROID_PLATFORM_LIBS /usr/lib/arm-linux-gnueabihf/android CACHE PATH
  "Debian's armhf liblog, libcutils and libbase")

set(stub_dir ${CMAKE_BINARY_DIR}/stubs)
set(stub_script ${CMAKE_SOURCE_DIR}/cmake/AndroidStub.cmake)

# android_stub(<target> <output name> MAP <map> | LIBS <shared library ...>
#              [SOURCES <more stub sources>])
function(android_stub target name)
  cmake_parse_arguments(A "" "MAP" "LIBS;SOURCES" ${ARGN})
  set(asm ${stub_dir}/lib${name}.S)
  if(A_MAP)
    set(inputs ${A_MAP})
    set(source -DMAP=${A_MAP} -DAPI=${BT_ANDROID_API})
  else()
    foreach(lib ${A_LIBS})
      if(NOT EXISTS ${lib})
        message(FATAL_ERROR "${lib} is missing: run scripts/test-android.sh, which fetches it")
      endif()
    endforeach()
    set(inputs ${A_LIBS})
    string(REPLACE ";" "\\;" libs "${A_LIBS}")
    set(source "-DLIBS=${libs}")
  endif()
  add_custom_command(OUTPUT ${asm} ${stub_dir}/${name}.symbols
    COMMAND ${CMAKE_COMMAND} ${source} -DOUT=${asm} -DLIST=${stub_dir}/${name}.symbols
            -P ${stub_script}
    DEPENDS ${inputs} ${stub_script}
    COMMENT "Generating the link stub of lib${name}.so"
    VERBATIM)
  add_library(${target} SHARED ${asm} ${A_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${stub_dir} LINKER_LANGUAGE C CXX_VISIBILITY_PRESET default)
endfunction()

android_stub(android_stub_c c MAP ${BT_BIONIC_DIR}/libc/libc.map.txt)
android_stub(android_stub_m m MAP ${BT_BIONIC_DIR}/libm/libm.map.txt)
android_stub(android_stub_dl dl MAP ${BT_BIONIC_DIR}/libdl/libdl.map.txt)
android_stub(android_stub_log log LIBS ${BT_ANDROID_PLATFORM_LIBS}/liblog.so.0)
android_stub(android_stub_cutils cutils LIBS ${BT_ANDROID_PLATFORM_LIBS}/libcutils.so.0
  SOURCES ${CMAKE_SOURCE_DIR}/cmake/android/cutils_device.cpp)
android_stub(android_stub_base base LIBS ${BT_ANDROID_PLATFORM_LIBS}/libbase.so.0)
target_include_directories(android_stub_cutils PRIVATE /usr/include/android
                                                       ${CMAKE_SOURCE_DIR}/host/include)
set(cxx_dir ${BT_ANDROID_DEBS}/usr/lib/arm-linux-gnueabihf)
android_stub(android_stub_cxx c++ LIBS ${cxx_dir}/libc++.so.1 ${cxx_dir}/libc++abi.so.1)

file(GLOB android_builtins
  ${BT_ANDROID_DEBS}/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.builtins-armhf.a)
if(NOT android_builtins)
  message(FATAL_ERROR "clang's runtime for ARM is missing under ${BT_ANDROID_DEBS}: "
    "run scripts/test-android.sh, which fetches it")
endif()

# The platform libraries as the rest of the build names them; bionic has the
# threads in its C library.
add_library(pthread INTERFACE)
add_library(android::log ALIAS android_stub_log)
add_library(android::cutils ALIAS android_stub_cutils)
add_library(android::base ALIAS android_stub_base)
set_target_properties(android_stub_log android_stub_cutils android_stub_base PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES /usr/include/android)

# The start pieces of every module, and a program's entry (apart: the linker
# takes the entry from any archive it is given, also for a library).
add_library(android_module_start STATIC ${CMAKE_SOURCE_DIR}/cmake/android/dso_handle.c)
add_library(android_program_start STATIC ${CMAKE_SOURCE_DIR}/cmake/android/program_start.c)

# Every target made from here on links them, the C++ library, the C library
# and the runtime helpers, as the device's build links them.
link_libraries(android_module_start
  "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:android_program_start>"
  android_stub_cxx android_stub_m android_stub_c android_stub_dl ${android_builtins})
