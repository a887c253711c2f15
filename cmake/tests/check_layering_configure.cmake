# Configures the layering fixture with each case's dependencies and checks that only
# dependencies on subsystems listed earlier are accepted, with a message naming the fault.
# -DFIXTURE=<fixture source dir> -DWORK=<scratch dir>
cmake_minimum_required(VERSION 3.25)
set(cases
  "downward|lumaro_low||"
  "upward||lumaro_high|lumaro_low depends on lumaro_high (src/high), which is not listed before src/low in LUMARO_SUBSYSTEMS"
  "self|lumaro_high||lumaro_high depends on lumaro_high (src/high), which is not listed before src/high"
  "third-party|PkgConfig::OPENSSL||lumaro_high depends on PkgConfig::OPENSSL, which is not a subsystem of LUMARO_SUBSYSTEMS")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 high_deps)
  list(GET fields 2 low_deps)
  list(GET fields 3 expected)
  file(REMOVE_RECURSE ${WORK}/${name})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK}/${name}
            "-DLOW_DEPS=${low_deps}" "-DHIGH_DEPS=${high_deps}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " text "${out} ${err}")
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "case ${name}: configure failed but should pass:\n${out}${err}")
    endif()
  else()
    if(rc EQUAL 0)
      message(FATAL_ERROR "case ${name}: configure passed but should fail")
    endif()
    string(FIND "${text}" "${expected}" at)
    if(at LESS 0)
      message(FATAL_ERROR "case ${name}: message lacks \"${expected}\":\n${out}${err}")
    endif()
  endif()
  file(REMOVE_RECURSE ${WORK}/${name})
endforeach()
