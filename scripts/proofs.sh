#!/usr/bin/env bash
# The session's proofs at full length, on the Release build (as root: they build network
# namespaces), each printing its figures and failing when a goal is missed:
#   netem   the session through 1% loss, 50 ms +- 20 ms delay, 5% reordering and a
#           10 Mbit/s cap on the test bed's link, 20 s each, then all four at once
#   cycles  200 connect/disconnect cycles: back to Ready, nothing left behind
#   soak    a 30-minute 1920x1080 session with audio: memory, descriptors and threads
#   atomic  kill -9 at random moments of every atomic save, 1000 times each
# usage: scripts/proofs.sh [netem|cycles|soak|atomic ...]   (default: all four)
# The short forms run in scripts/test.sh. The CPU, the date and the figures go to the
# README's "Proofs" section.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target session_proof atomic_save_proof
proofs=("$@")
[ ${#proofs[@]} -gt 0 ] || proofs=(atomic netem cycles soak)

echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1), $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC')"
status=0
for proof in "${proofs[@]}"; do
  echo "== $proof"
  case $proof in
    netem) build/release/bench/session_proof netem --phase-seconds 20 || status=1 ;;
    cycles) build/release/bench/session_proof cycles --count 200 || status=1 ;;
    soak) build/release/bench/session_proof soak --minutes 30 --size 1920x1080 || status=1 ;;
    atomic) build/release/bench/atomic_save_proof --rounds 1000 || status=1 ;;
    *) echo "unknown proof $proof" >&2; exit 2 ;;
  esac
done
exit $status
