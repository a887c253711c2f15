# Fuzz targets of the wire codecs: the two frame decoders, each media packet parser and
# the JSON reader with its accessors. Seeds in corpus/<target>/.
foreach(name frame_decoder frame_reader video_frame_packet cursor_shape_packet
        audio_frame_packet frame_size_packet json_reader)
  lumaro_fuzzer(${name}_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire/${name}_fuzz.cpp
                DEPS lumaro_wire)
endforeach()
