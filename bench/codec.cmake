# H.264 encode and decode of a 1080p desktop-like sequence through our wrappers
# beside the same libavcodec encoder and decoder driven directly with the same settings.
lumaro_benchmark(codec_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_bench.cpp
  DEPS lumaro_video_viewer lumaro_video_host PkgConfig::FFMPEG)
target_include_directories(codec_bench PRIVATE ${PROJECT_SOURCE_DIR})
