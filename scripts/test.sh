#!/usr/bin/env bash
# Installs what the project needs, builds it with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test (unit, integration, slow), then
# builds the libFuzzer targets with clang and runs each for a short fixed time.
# Run as root on Debian 12: integration tests build network namespaces and
# start their own X servers and daemons.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMARO_SANITIZE=ON
cmake --build build/asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest --output-on-failure -j 2 --timeout 600)

bash scripts/fuzz.sh "${LUMARO_FUZZ_SECONDS:-20}"
