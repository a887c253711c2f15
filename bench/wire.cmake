# Wire codec throughput: incremental frame decoding against a plain copy of the same
# stream, and JSON parsing of a ServerHello-sized document against its UTF-8 check alone.
lumaro_benchmark(wire_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_bench.cpp DEPS lumaro_wire)
