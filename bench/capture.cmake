# Desktop capture from a private Xvfb at 1080p and 2160p: DesktopCapture::acquire against a bare
# MIT-SHM read of the same rectangle.
lumaro_benchmark(capture_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp
  DEPS lumaro_video_host lumaro_testing PkgConfig::X11)
