# Two devices over the network test bed: each device agent in its own namespace with
# its own Xvfb; Ping round trip, connect-to-Connected time of a paired device, frames
# per second and display latency at 1280x720 and 1920x1080; the input round trip from a key
# on the Viewer's display to the Host's display. Needs root (namespaces).
lumaro_benchmark(session_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_bench.cpp
  DEPS lumaro_wire lumaro_testing PkgConfig::X11)
target_compile_definitions(session_bench PRIVATE
  LUMARO_DEVICE_AGENT="$<TARGET_FILE:lumaro_device_agent>")
add_dependencies(session_bench lumaro_device_agent)
