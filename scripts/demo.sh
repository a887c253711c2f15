#!/usr/bin/env bash
# Installs what the project needs, builds the program in its release configuration and
# runs its main job on this one machine: `lumaro-remote demo`, two devices in network
# namespaces, the Host's moving desktop shown in the Viewer's window for 20 seconds,
# then the statistics and a screenshot of the Viewer's display. Run as root.
# Further arguments go to the demo (see `lumaro-remote demo --help`).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DLUMARO_TESTS=OFF >/dev/null
cmake --build build/release --target lumaro-remote -j "$(nproc)"
./build/release/lumaro-remote --smoke >/dev/null
# Run through sudo, the build folder belongs to the user, who can rebuild without root.
if [[ ${SUDO_UID:-} =~ ^[0-9]+$ && ${SUDO_GID:-} =~ ^[0-9]+$ ]]; then
  chown -R --no-dereference "$SUDO_UID:$SUDO_GID" build/release
fi
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--seconds 20 --screenshot "$PWD/lumaro-demo.png")
exec ./build/release/lumaro-remote demo "${args[@]}"
