# Helpers shared by every folder.

# RUNPATH for things in build/bin and build/lib: the project's own libraries,
# then the Android platform libraries.
set(BT_BIN_RUNPATH "$ORIGIN/../lib")
set(BT_LIB_RUNPATH "$ORIGIN")

# bt_shared_library(<name> SOURCES ... [LIBS ...])
# A deliverable or stand-in shared library in build/lib with hidden
# visibility; only BT_EXPORT symbols are visible.
function(bt_shared_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${A_INCLUDES})
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "${BT_LIB_RUNPATH};${ANDROID_LIB_DIR}"
    INSTALL_RPATH "${BT_LIB_RUNPATH}")
  target_link_options(${name} PRIVATE "LINKER:--no-undefined")
endfunction()

# bt_program(<name> SOURCES ... [LIBS ...])
function(bt_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${A_INCLUDES})
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "${BT_BIN_RUNPATH};${ANDROID_LIB_DIR}"
    INSTALL_RPATH "${BT_BIN_RUNPATH}")
endfunction()

# bt_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [ASAN_OPTIONS opts]
#         [THREADS])
# THREADS: the program runs threads of the code under test; it is built and
# run in the ThreadSanitizer build (and labelled "threads" when it carries no
# label of its own: test discovery passes one label on).
# A GoogleTest program in build/tests, run by CTest as one test per case.
# ASAN_OPTIONS replaces the sanitizer options for its cases (a program that
# hosts a Java VM needs the VM's own signal handling and no leak check).
# Every test program enters a private network namespace of its own at start
# (see tests/support/test_main.cpp), so the fixed abstract socket names never
# collide when CTest runs programs in parallel.
function(bt_test name)
  cmake_parse_arguments(A "THREADS" "TIMEOUT;ASAN_OPTIONS" "SOURCES;LIBS;INCLUDES;LABELS" ${ARGN})
  if(NOT BT_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE bt_test_support ${A_LIBS})
  target_include_directories(${name} PRIVATE ${A_INCLUDES})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib;${ANDROID_LIB_DIR}")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${A_TIMEOUT} ENVIRONMENT "BT_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(A_THREADS AND NOT A_LABELS)
    set(A_LABELS threads)
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_THREADS OR "threads" IN_LIST A_LABELS)
    set_property(GLOBAL APPEND PROPERTY BT_THREAD_TESTS ${name})
  endif()
  if(A_ASAN_OPTIONS)
    list(APPEND props ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=set:${A_ASAN_OPTIONS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# The target "thread_tests" builds only the test programs marked THREADS (and
# what they need), for the ThreadSanitizer build, which then runs every test
# of the programs it built:
#   cmake --build build-tsan --target thread_tests
#   ctest -E '_NOT_BUILT$' -LE '^fuzz$'

function(bt_thread_tests_target)
  get_property(tests GLOBAL PROPERTY BT_THREAD_TESTS)
  add_custom_target(thread_tests)
  if(tests)
    add_dependencies(thread_tests ${tests})
  endif()
endfunction()
