# One full host iteration per picture, end to end on one machine: X11 capture from
# a private Xvfb, NV12 conversion, H.264 encode, the plain video channel over ::1,
# the Viewer's receiver with decode and colour conversion.
lumaro_benchmark(pipeline_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp
  DEPS lumaro_video_viewer lumaro_video_host lumaro_wire lumaro_net lumaro_logging lumaro_testing)
