# Fuzz target of the H.264 access-unit parser, which reads every unit the Viewer
# receives. It is plain logic, so the target compiles it alone.
lumaro_fuzzer(normalize_access_unit_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec/normalize_access_unit_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/video/access_unit_normalizer.cpp)
target_include_directories(normalize_access_unit_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
