#!/usr/bin/env bash
# Installs what the project needs, checks the source layout (clang-format), builds
# it with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test (unit,
# integration, slow), builds it with ThreadSanitizer and runs the unit and
# integration tests again, builds the release configuration and its Debian package
# (installed and run in a clean Debian 12 root), then builds the libFuzzer targets
# with clang and runs each for a short fixed time.
# Run as root on Debian 12: integration tests build network namespaces and
# start their own X servers and daemons.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The layout first: it takes seconds and names the files to fix.
bash scripts/check-format.sh

jobs=$(nproc)
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMARO_SANITIZE=ON
cmake --build build/asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/asan && ctest --output-on-failure -j 2 --timeout 600)

# The short forms of the proofs (scripts/proofs.sh runs them at full length): the session
# survives loss, delay, jitter, reordering and a rate cap on the test bed's link with its
# audio, connect/disconnect cycles come back ready without leaving a descriptor or
# thread behind, and a save killed at any moment leaves the old or the new file. They
# check correctness only, never speed (--no-goals: the lag is reported, not judged).
proofs_start=$SECONDS
build/asan/bench/session_proof netem --phase-seconds 2 --size 640x360 --no-goals
build/asan/bench/session_proof cycles --count 10 --size 640x360
build/asan/bench/atomic_save_proof --rounds 100
echo "proofs: short forms took $((SECONDS - proofs_start)) s"

# ThreadSanitizer: the sessions run many threads, and a race is found only where it is
# run. The slow tests wait out long time-outs and add little here. Optimised with
# debug information: TSan slows code several times, and -O1 and above keeps it usable.
tsan_start=$SECONDS
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARO_TSAN=ON \
  -DLUMARO_BENCH=OFF
cmake --build build/tsan -j "$jobs"
# Suppressions cover uninstrumented third-party libraries only; the file says why.
tsan_suppressions="$PWD/testing/tsan.supp"
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$tsan_suppressions" \
  ctest --output-on-failure -j 2 --timeout 600 -L 'unit|integration' -LE slow)
echo "tsan: build and tests took $((SECONDS - tsan_start)) s"

# The optimised configuration (what the demo and the benchmarks use) must build
# warning-free too: GCC warns differently at -O3.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr
cmake --build build/release -j "$jobs"

# The Debian packages of that build, installed and run in a clean Debian 12 root.
rm -f build/release/lumaro-remote_*.deb build/release/lumaro-remote-dev_*.deb
(cd build/release && cpack -G DEB >/dev/null)
bash scripts/package-test.sh build/release/lumaro-remote_*.deb

bash scripts/fuzz.sh "${LUMARO_FUZZ_SECONDS:-20}"
