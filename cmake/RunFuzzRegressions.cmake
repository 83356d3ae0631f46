# Runs a fuzz target once over each kept input of a fault it found:
#   cmake -DFUZZER=<binary> -DINPUTS=<dir> -P RunFuzzRegressions.cmake
# Fails when any input makes the target report.
file(GLOB inputs ${INPUTS}/*)
list(FILTER inputs EXCLUDE REGEX "README")
if(NOT inputs)
  message(STATUS "no kept inputs in ${INPUTS}")
  return()
endif()
execute_process(COMMAND ${FUZZER} -runs=1 ${inputs} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed on a kept input (exit ${rc})")
endif()
list(LENGTH inputs n)
message(STATUS "${n} kept inputs pass")
