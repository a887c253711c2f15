# Fuzz targets of remote input and cursor: the Host's reading of an InputEvent with the
# injector behind it, and the Viewer's decoding of a CursorShape (libpng underneath).
foreach(name input_event cursor_shape_decode)
  lumaro_fuzzer(${name}_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/input/${name}_fuzz.cpp
                DEPS lumaro_input)
endforeach()
