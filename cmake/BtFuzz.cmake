# libFuzzer targets, built with clang whatever compiler builds the project.
#
# bt_fuzzer(<name> SOURCES ... [INCLUDES ...] [DEFINES ...] [LINK ...]
#           [DEPENDS ...] CORPUS <dir> [REGRESSIONS <dir>])
#
# Compiles SOURCES with -fsanitize=fuzzer,address,undefined into
# build/tests/<name> and adds two CTest tests:
#   <name>             runs the fuzzer for BT_FUZZ_TIME seconds (label "fuzz")
#                      over a corpus in the build tree, seeded from CORPUS
#   <name>_regressions runs every input of REGRESSIONS once (label
#                      "fuzz-regression"); these are the inputs of faults the
#                      fuzzer found, kept so that they stay mended
# LINK takes shared libraries of the build (target names) or files; the
# project's libraries are linked as they are built (not instrumented), so the
# code under test belongs in SOURCES.
#
# scripts/fuzz.sh runs every target for longer.
set(BT_FUZZ_TIME 30 CACHE STRING "Seconds each fuzz target runs as a test")
option(BT_FUZZ "Build the libFuzzer targets (needs clang)" ON)
if(CMAKE_CROSSCOMPILING)
  # The targets run on the build machine, with its clang and its libraries.
  set(BT_FUZZ OFF)
endif()

if(BT_FUZZ)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(BT_FUZZ_CXX ${CMAKE_CXX_COMPILER})
  else()
    find_program(BT_FUZZ_CXX NAMES clang++ clang++-14)
  endif()
  if(NOT BT_FUZZ_CXX)
    message(STATUS "clang++ not found: the fuzz targets are skipped")
  endif()
endif()

function(bt_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS;REGRESSIONS" "SOURCES;INCLUDES;DEFINES;LINK;DEPENDS" ${ARGN})
  if(NOT BT_BUILD_TESTS)
    return()
  endif()
  # Where the target is not built (cross builds, BT_FUZZ off, no clang) it
  # still names its sources, for the Android.bp check.
  if(NOT BT_FUZZ OR NOT BT_FUZZ_CXX)
    add_custom_target(${name} SOURCES ${A_SOURCES})
    if(BT_FUZZ)
      add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "clang++ not found: ${name} skipped")
      set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped" LABELS fuzz)
    endif()
    return()
  endif()

  set(binary ${CMAKE_BINARY_DIR}/tests/${name})
  set(flags -std=c++17 -g -O1 -Wall -Wextra -Werror -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  foreach(dir ${A_INCLUDES} ${CMAKE_SOURCE_DIR}/common/include ${CMAKE_SOURCE_DIR}/host/include
              ${ANDROID_INCLUDE_DIR})
    list(APPEND flags -I${dir})
  endforeach()
  foreach(def ${A_DEFINES})
    list(APPEND flags -D${def})
  endforeach()
  set(libs)
  set(deps ${A_SOURCES} ${A_DEPENDS})
  foreach(lib ${A_LINK})
    if(TARGET ${lib})
      list(APPEND libs $<TARGET_FILE:${lib}>)
      list(APPEND deps ${lib})
    else()
      list(APPEND libs ${lib})
    endif()
  endforeach()
  # Headers beside the sources: a change to one rebuilds the target.
  set(headers)
  foreach(src ${A_SOURCES})
    get_filename_component(dir ${src} DIRECTORY)
    file(GLOB h ${dir}/*.h)
    list(APPEND headers ${h})
  endforeach()
  list(REMOVE_DUPLICATES headers)

  add_custom_command(OUTPUT ${binary}
    COMMAND ${BT_FUZZ_CXX} ${flags} ${A_SOURCES} ${libs}
            -Wl,-rpath,${CMAKE_BINARY_DIR}/lib:${ANDROID_LIB_DIR} -o ${binary}
    DEPENDS ${deps} ${headers}
    COMMENT "Building fuzz target ${name} with ${BT_FUZZ_CXX}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${binary} SOURCES ${A_SOURCES})

  set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1" "UBSAN_OPTIONS=print_stacktrace=1"
          "ANDROID_LOG_TAGS=*:s")
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(MAKE_DIRECTORY ${work}/corpus)
  add_test(NAME ${name}
    COMMAND ${binary} -max_total_time=${BT_FUZZ_TIME} -rss_limit_mb=2048 -timeout=20
            -print_final_stats=1 -artifact_prefix=${work}/
            ${work}/corpus ${A_CORPUS})
  math(EXPR timeout "${BT_FUZZ_TIME} * 3 + 60")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS fuzz ENVIRONMENT "${env}")

  if(A_REGRESSIONS)
    add_test(NAME ${name}_regressions
      COMMAND ${CMAKE_COMMAND} -DFUZZER=${binary} -DINPUTS=${A_REGRESSIONS}
              -P ${CMAKE_SOURCE_DIR}/cmake/RunFuzzRegressions.cmake)
    set_tests_properties(${name}_regressions PROPERTIES
      TIMEOUT 120 LABELS fuzz-regression ENVIRONMENT "${env}")
  endif()
endfunction()
