# kill -9 at random moments of every atomic save (settings, latency mode, pin, pairing
# direction, identity) in a loop: the file is always the old or the new one. A proof
# program, not a Google Benchmark: it prints its figures and exits 1 on a miss.
add_executable(atomic_save_proof ${CMAKE_CURRENT_LIST_DIR}/atomic_save_proof.cpp)
target_link_libraries(atomic_save_proof PRIVATE lumaro_settings lumaro_trust lumaro_net)
