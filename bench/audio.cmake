# System audio between two devices over the network test bed: each device agent in its
# own namespace with its own PulseAudio server; latency from a click entering the Host's
# sink to it leaving the Viewer's sink. Needs root (namespaces).
lumaro_benchmark(audio_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_bench.cpp
  DEPS lumaro_wire lumaro_net lumaro_testing)
target_compile_definitions(audio_bench PRIVATE
  LUMARO_DEVICE_AGENT="$<TARGET_FILE:lumaro_device_agent>")
add_dependencies(audio_bench lumaro_device_agent)
