# Writes <build>/bt_target_sources.txt once every folder has been configured:
# one line per target the build defines,
#   <name> <type> <kind> <folder> <source> <source> ...
# with the folder and the compiled sources relative to the top of the tree
# (kind: "test" for GoogleTest programs, "tool" for other programs, "lib" for
# libraries, "custom" for custom targets that name the sources they compile). The build-file test compares it with the Android.bp files.

function(bt_manifest_collect dir out_var)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  set(lines "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    # Custom targets count where they name the sources they compile (a
    # fuzz target built by a rule of its own).
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|UTILITY)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    if(type STREQUAL "UTILITY" AND NOT sources MATCHES "\\.(c|cc|cpp)(;|$)")
      continue()
    endif()
    get_target_property(src_dir ${t} SOURCE_DIR)
    get_target_property(links ${t} LINK_LIBRARIES)
    set(kind lib)
    if(type STREQUAL "UTILITY")
      set(kind custom)
    elseif(type STREQUAL "EXECUTABLE")
      set(kind tool)
      if(links MATCHES "(^|;)bt_test_support(;|$)")
        set(kind test)
      endif()
    endif()
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${src_dir})
    if(folder STREQUAL "")
      set(folder ".")
    endif()
    set(line "${t} ${type} ${kind} ${folder}")
    foreach(s ${sources})
      if(NOT s MATCHES "\\.(c|cc|cpp)$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${s})
        set(s ${src_dir}/${s})
      endif()
      get_filename_component(s ${s} ABSOLUTE)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${s})
      string(APPEND line " ${rel}")
    endforeach()
    string(APPEND lines "${line}\n")
  endforeach()
  foreach(sub ${subdirs})
    bt_manifest_collect(${sub} sub_lines)
    string(APPEND lines "${sub_lines}")
  endforeach()
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

function(bt_write_source_manifest)
  bt_manifest_collect(${CMAKE_SOURCE_DIR} lines)
  file(WRITE ${CMAKE_BINARY_DIR}/bt_target_sources.txt "${lines}")
endfunction()

# Runs when the top folder is done, so targets and sources added by any later
# folder are included.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL bt_write_source_manifest)
