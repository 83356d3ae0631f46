# The real AOSP host builds of liblog, libcutils and libbase, as Debian
# packages them.
find_path(ANDROID_INCLUDE_DIR NAMES android/log.h PATHS /usr/include/android NO_DEFAULT_PATH)
find_library(ANDROID_LIBLOG NAMES log PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH)
find_library(ANDROID_LIBCUTILS NAMES cutils PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH)
find_library(ANDROID_LIBBASE NAMES base PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH)
if(NOT ANDROID_INCLUDE_DIR OR NOT ANDROID_LIBLOG OR NOT ANDROID_LIBCUTILS)
  message(FATAL_ERROR "Android liblog/libcutils not found: apt-get install android-liblog-dev android-libcutils-dev")
endif()
# The platform's descriptor owner, android::base::unique_fd (header only, on
# the same include path), and libbase's whole reads and writes (ReadFully,
# WriteFully: link android::base, and "libbase" in the module's shared_libs).
if(NOT EXISTS ${ANDROID_INCLUDE_DIR}/android-base/unique_fd.h OR NOT ANDROID_LIBBASE)
  message(FATAL_ERROR "libbase not found: apt-get install android-libbase-dev")
endif()
get_filename_component(ANDROID_LIB_DIR ${ANDROID_LIBLOG} DIRECTORY)

add_library(android::log SHARED IMPORTED GLOBAL)
set_target_properties(android::log PROPERTIES
  IMPORTED_LOCATION ${ANDROID_LIBLOG}
  INTERFACE_INCLUDE_DIRECTORIES ${ANDROID_INCLUDE_DIR})
add_library(android::cutils SHARED IMPORTED GLOBAL)
set_target_properties(android::cutils PROPERTIES
  IMPORTED_LOCATION ${ANDROID_LIBCUTILS}
  INTERFACE_INCLUDE_DIRECTORIES ${ANDROID_INCLUDE_DIR})
add_library(android::base SHARED IMPORTED GLOBAL)
set_target_properties(android::base PROPERTIES
  IMPORTED_LOCATION ${ANDROID_LIBBASE}
  INTERFACE_INCLUDE_DIRECTORIES ${ANDROID_INCLUDE_DIR})
