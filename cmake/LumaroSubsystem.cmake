# lumaro_subsystem(<target> [DEPS <subsystems...>] [PLATFORM_DEPS <libraries...>]
#                  [TEST_DEPS <targets...>] [EXCLUDE <files...>])
#
# Declares one subsystem from the folder that calls it, src/<name>/, whose target is
# lumaro_<name> with "/" turned into "_" (src/video/host is lumaro_video_host):
#   *.cpp (not *_test.cpp)            portable sources of the static library <target>
#   linux/*.cpp (not *_test.cpp)      its Linux platform layer, in the same library
#   *_test.cpp, linux/*_test.cpp      tests, by suffix:
#       *_integration_test.cpp        real components, need root: label "integration"
#       *_slow_test.cpp               long time-outs: labels "integration;slow"
#       other *_test.cpp              label "unit"
#
# DEPS names other subsystems only, and only those listed before this one in
# LUMARO_SUBSYSTEMS: a library never depends on one above it, and configuring
# fails when one does. They are linked PUBLIC, since portable headers include theirs.
# PLATFORM_DEPS are the third-party libraries the linux/ files wrap. They are
# linked PRIVATE, so their headers never reach the code of the subsystems above;
# the tests of this subsystem get them too, as platform tests talk to the library.
#
# EXCLUDE names files of the folder that belong to another target declared beside
# the subsystem (the native folder's shared library and its caller's-view test).
#
# Files are picked up by glob so that adding a source never means editing
# a list; CONFIGURE_DEPENDS re-runs the glob when files appear.
function(lumaro_subsystem target)
  cmake_parse_arguments(ARG "" "" "DEPS;PLATFORM_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  _lumaro_check_subsystem_deps(${target} "${ARG_DEPS}")

  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  _lumaro_exclude(sources "${ARG_EXCLUDE}")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads)
    target_link_libraries(${target} PRIVATE ${ARG_PLATFORM_DEPS})
  else()
    # A subsystem whose sources are still to come: headers only, which are portable
    # and so need no platform library.
    if(ARG_PLATFORM_DEPS)
      message(FATAL_ERROR "${target}: PLATFORM_DEPS given but there is no linux/ source to use them")
    endif()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()

  if(NOT LUMARO_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*_test.cpp)
  _lumaro_exclude(tests "${ARG_EXCLUDE}")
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
    target_link_libraries(${exe} PRIVATE ${target} ${ARG_PLATFORM_DEPS} ${ARG_TEST_DEPS}
                                         GTest::gtest_main GTest::gmock)
    if(kind STREQUAL "slow")
      set(labels "integration;slow")
    else()
      set(labels ${kind})
    endif()
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${exe}_TESTS
      # No test reaches the machine's session bus, and where none runs libdbus must
      # not launch one (SDL asks for it): its dbus-launch would outlive the test.
      PROPERTIES TIMEOUT 300 ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=disabled:")
    # Labels go on after discovery: a list value would be split on its way
    # through gtest_discover_tests' PROPERTIES.
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
    file(WRITE ${labels_file}
      "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endforeach()
endfunction()

# The layering rule, checked while configuring: the caller is the subsystem of its
# folder under src/, its target is named after that folder, and every dependency is a
# subsystem listed before it in LUMARO_SUBSYSTEMS.
function(_lumaro_check_subsystem_deps target deps)
  file(RELATIVE_PATH self ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  list(FIND LUMARO_SUBSYSTEMS "${self}" self_index)
  if(self_index LESS 0)
    message(FATAL_ERROR "Subsystem folder src/${self} is not listed in LUMARO_SUBSYSTEMS")
  endif()
  string(REPLACE "/" "_" expected "lumaro_${self}")
  if(NOT target STREQUAL expected)
    message(FATAL_ERROR "Subsystem src/${self} must be named ${expected}, not ${target}")
  endif()
  foreach(dep IN LISTS deps)
    set(dep_index -1)
    set(index 0)
    foreach(sub IN LISTS LUMARO_SUBSYSTEMS)
      string(REPLACE "/" "_" name "lumaro_${sub}")
      if(dep STREQUAL name)
        set(dep_index ${index})
        set(dep_folder ${sub})
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
    if(dep_index LESS 0)
      message(FATAL_ERROR
        "${target} depends on ${dep}, which is not a subsystem of LUMARO_SUBSYSTEMS: "
        "DEPS names subsystems only, third-party libraries go in PLATFORM_DEPS")
    endif()
    if(NOT dep_index LESS self_index)
      message(FATAL_ERROR
        "${target} depends on ${dep} (src/${dep_folder}), which is not listed before "
        "src/${self} in LUMARO_SUBSYSTEMS: a subsystem may depend only on those below it")
    endif()
  endforeach()
endfunction()

function(_lumaro_exclude list_var excluded)
  foreach(name IN LISTS excluded)
    list(REMOVE_ITEM ${list_var} ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endforeach()
  set(${list_var} ${${list_var}} PARENT_SCOPE)
endfunction()
