# Fuzz target of the reachability probe packet decoder. The codec is plain logic, so the
# target compiles it alone instead of the whole network library.
lumaro_fuzzer(probe_packet_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe/probe_packet_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/net/probe_packet.cpp)
target_include_directories(probe_packet_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
