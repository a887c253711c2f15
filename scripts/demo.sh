#!/usr/bin/env bash
# Installs what the project needs, builds the release configuration and runs the
# program's main job. Until a second machine is at hand this is the core's smoke
# run: open the library, print its status document, close it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_TESTS=OFF -DLUMARO_BENCH=OFF
cmake --build build/release --target lumaro-remote -j "$(nproc)"
./build/release/lumaro-remote --smoke
