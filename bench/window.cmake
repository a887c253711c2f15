# Paint time of the Viewer window's renderer per picture (upload, draw, present) beside
# the same steps through SDL directly; starts its own Xvfb.
lumaro_benchmark(window_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp
  DEPS lumaro_window lumaro_logging lumaro_testing PkgConfig::SDL2)
