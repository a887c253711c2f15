# Fuzz target of the Viewer's video receiver: frames from the network through the
# receiver's checks, the H.264 decoder and the colour converter.
lumaro_fuzzer(video_frame_receiver_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video/video_frame_receiver_fuzz.cpp
  DEPS lumaro_video_viewer)
