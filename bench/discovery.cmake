# DNS-SD discovery over the network test bed (needs root): time from Host mode on at A to
# A listed at B, and from off to gone, beside the bare avahi-daemon's publish-to-browse
# time in the same run.
lumaro_benchmark(discovery_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_bench.cpp
                 DEPS lumaro_testing)
add_dependencies(discovery_bench avahi_discovery_node)
target_compile_definitions(discovery_bench PRIVATE
  LUMARO_DISCOVERY_NODE="$<TARGET_FILE:avahi_discovery_node>")
