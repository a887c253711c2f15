# TLS record throughput over loopback beside raw AES-GCM through OpenSSL's EVP interface.
lumaro_benchmark(tls_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_bench.cpp
                 DEPS lumaro_net lumaro_testing PkgConfig::OPENSSL)
