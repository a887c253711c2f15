# Queueing of the video connection with a Viewer slower than the stream, with and
# without the Host's unsent limit and the Viewer's bounded receive buffer.
lumaro_benchmark(video_queue_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_queue_bench.cpp
  DEPS lumaro_video_viewer lumaro_video_host lumaro_wire lumaro_net lumaro_testing)
