# The session's proofs on the network test bed (not Google Benchmarks: each prints its
# figures and exits non-zero when a goal is missed): link impairment (netem), connect /
# disconnect cycles, and the long soak; see the top of session_proof.cpp. link_delayer
# stands in for netem on kernels built without it. Needs root (namespaces).
pkg_check_modules(NETFILTER_QUEUE REQUIRED IMPORTED_TARGET libnetfilter_queue)
add_executable(link_delayer ${CMAKE_CURRENT_LIST_DIR}/link_delayer.cpp)
target_link_libraries(link_delayer PRIVATE PkgConfig::NETFILTER_QUEUE)

add_executable(session_proof ${CMAKE_CURRENT_LIST_DIR}/session_proof.cpp)
target_link_libraries(session_proof PRIVATE lumaro_wire lumaro_testing)
target_compile_definitions(session_proof PRIVATE
  LUMARO_DEVICE_AGENT="$<TARGET_FILE:lumaro_device_agent>"
  LUMARO_LINK_DELAYER="$<TARGET_FILE:link_delayer>")
add_dependencies(session_proof lumaro_device_agent link_delayer)
