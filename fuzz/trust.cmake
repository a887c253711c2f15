# Fuzz target of the paired-device credential decoder: a credential file is read back
# whole, and one damaged or planted on disk must be refused with its designed text.
lumaro_fuzzer(pin_blob_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/trust/pin_blob_fuzz.cpp
              DEPS lumaro_trust)
