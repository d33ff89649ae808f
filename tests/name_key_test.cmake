# Two runs of name_key_probe hash the same name differently: the key that
# protects the reader's name index is drawn anew in every process.
#   cmake -DPROBE=PROGRAM -P tests/name_key_test.cmake
cmake_minimum_required(VERSION 3.25)
set(seen "")
foreach(run 1 2 3)
  execute_process(COMMAND ${PROBE} OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT hash MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "name_key_probe failed: ${status} ${hash}")
  endif()
  if(hash IN_LIST seen)
    message(FATAL_ERROR "two processes hashed a name alike (${hash}): the key is not drawn per process")
  endif()
  list(APPEND seen ${hash})
endforeach()
