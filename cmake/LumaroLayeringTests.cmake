# Tests of the rules the layout states: portable code includes no OS or third-party
# header, no file includes another subsystem's platform layer, and configuring fails on
# a subsystem that depends on one above it.
add_test(NAME Layering.PortableSourcesIncludeOnlyStandardHeaders
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src
          -P ${PROJECT_SOURCE_DIR}/cmake/check_portable_includes.cmake)
add_test(NAME Layering.IncludeCheckRefusesOSHeadersAndOtherPlatformLayers
  COMMAND ${CMAKE_COMMAND} -DCHECK=${PROJECT_SOURCE_DIR}/cmake/check_portable_includes.cmake
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/include_check
          -P ${PROJECT_SOURCE_DIR}/cmake/tests/check_portable_includes_cases.cmake)
add_test(NAME Layering.ConfigureRefusesADependencyOnALaterSubsystem
  COMMAND ${CMAKE_COMMAND} -DFIXTURE=${PROJECT_SOURCE_DIR}/cmake/tests/layering
          -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layering_check
          -P ${PROJECT_SOURCE_DIR}/cmake/tests/check_layering_configure.cmake)
set_tests_properties(Layering.PortableSourcesIncludeOnlyStandardHeaders
                     Layering.IncludeCheckRefusesOSHeadersAndOtherPlatformLayers
                     Layering.ConfigureRefusesADependencyOnALaterSubsystem
                     PROPERTIES LABELS unit)
