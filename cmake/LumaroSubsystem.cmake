# lumaro_subsystem(<target> [DEPS <targets...>] [PLATFORM_DEPS <targets...>])
#
# Declares one subsystem from the folder that calls it:
#   *.cpp (not *_test.cpp)            portable sources of the static library <target>
#   linux/*.cpp (not *_test.cpp)      its Linux platform layer, in the same library
#   *_test.cpp, linux/*_test.cpp      tests, by suffix:
#       *_integration_test.cpp        real components, need root: label "integration"
#       *_slow_test.cpp               long time-outs: labels "integration;slow"
#       other *_test.cpp              label "unit"
# Files are picked up by glob so that adding a source never means editing
# a list; CONFIGURE_DEPENDS re-runs the glob when files appear.
function(lumaro_subsystem target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    # A subsystem whose sources are still to come: headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()

  if(NOT LUMARO_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*_test.cpp)
  set(unit ${tests})
  list(FILTER unit EXCLUDE REGEX "_(integration|slow)_test\\.cpp$")
  set(integration ${tests})
  list(FILTER integration INCLUDE REGEX "_integration_test\\.cpp$")
  set(slow ${tests})
  list(FILTER slow INCLUDE REGEX "_slow_test\\.cpp$")
  foreach(kind unit integration slow)
    if(NOT ${kind})
      continue()
    endif()
    set(exe ${target}_${kind}_tests)
    add_executable(${exe} ${${kind}})
    target_link_libraries(${exe} PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
    if(kind STREQUAL "slow")
      set(labels "integration;slow")
    else()
      set(labels ${kind})
    endif()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${exe}_TESTS
      PROPERTIES TIMEOUT 300)
    # Labels go on after discovery: a list value would be split on its way
    # through gtest_discover_tests' PROPERTIES.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
    file(WRITE ${labels_file}
      "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endforeach()
endfunction()
