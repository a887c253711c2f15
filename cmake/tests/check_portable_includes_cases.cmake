# Runs check_portable_includes.cmake on small source trees, one per case, and checks that
# it passes or fails with a message naming the faulty include.
# -DCHECK=<check_portable_includes.cmake> -DWORK=<scratch dir>
cmake_minimum_required(VERSION 3.25)
# name|including file|included header|expected text ("" when the tree passes)
set(cases
  "own layer|net/linux/tls.cpp|net/linux/identity.h|"
  "own layer from its test|net/tls_test.cpp|net/linux/identity.h|"
  "parent's layer|video/host/linux/encoder.cpp|video/linux/handles.h|"
  "sibling's layer|video/viewer/linux/decoder.cpp|video/host/linux/capture.h|src/video/viewer/linux/decoder.cpp: \"video/host/linux/capture.h\""
  "other subsystem's layer|input/linux/inject.cpp|audio/linux/client.h|src/input/linux/inject.cpp: \"audio/linux/client.h\""
  "other subsystem's layer from a test|input/inject_test.cpp|video/host/linux/capture.h|src/input/inject_test.cpp: \"video/host/linux/capture.h\""
  "shared platform layer from a platform layer|input/linux/inject.cpp|desktop/linux/x11_connection.h|"
  "shared platform layer from a portable test|input/inject_test.cpp|desktop/linux/x11_connection.h|src/input/inject_test.cpp: \"desktop/linux/x11_connection.h\""
  "OS header in portable code|net/socket.cpp|<sys/socket.h>|src/net/socket.cpp: <sys/socket.h>")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 header)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 3)
    list(GET fields 3 expected)
  endif()
  string(MAKE_C_IDENTIFIER "${name}" dir)
  set(tree ${WORK}/${dir})
  file(REMOVE_RECURSE ${tree})
  # Every tree holds one clean portable source, which the check needs to find.
  file(WRITE ${tree}/base/clean.h "#pragma once\n#include <cstdint>\n")
  if(header MATCHES "^<")
    file(WRITE ${tree}/${file} "#include ${header}\n")
  else()
    file(WRITE ${tree}/${file} "#include \"${header}\"\n")
    file(WRITE ${tree}/${header} "#pragma once\n")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "case ${name}: the check failed but should pass:\n${out}${err}")
    endif()
  else()
    if(rc EQUAL 0)
      message(FATAL_ERROR "case ${name}: the check passed but should fail")
    endif()
    string(FIND "${out}${err}" "${expected}" at)
    if(at LESS 0)
      message(FATAL_ERROR "case ${name}: message lacks ${expected}:\n${out}${err}")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
