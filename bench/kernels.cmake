# Pixel kernels of the video path beside the libraries a user could pick instead:
# libyuv for the colour conversions and the bilinear scaler (libswscale beside it).
lumaro_benchmark(kernels_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernels_bench.cpp
  DEPS lumaro_video_viewer lumaro_video_host ${LIBYUV_LIBRARY} PkgConfig::SWSCALE PkgConfig::FFMPEG)
