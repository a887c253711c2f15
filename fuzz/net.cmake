# Fuzz target of the strict Base64 decoder, which reads the tokens a peer sends. The codec
# is plain logic, so the target compiles it alone.
lumaro_fuzzer(base64_decode_strict_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net/base64_decode_strict_fuzz.cpp
          ${PROJECT_SOURCE_DIR}/src/net/base64.cpp)
target_include_directories(base64_decode_strict_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/src)
