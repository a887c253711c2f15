#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for the
# given number of seconds (default 20) on a copy of its seed corpus. Fails on
# the first finding.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARO_FUZZ=ON >/dev/null
cmake --build build/fuzz --target fuzzers -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=0
for target in build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$work/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -r "fuzz/corpus/$name/." "$work/$name/"; fi
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$work/$name-" "$work/$name" >"$work/$name.log" 2>&1 || {
      tail -n 60 "$work/$name.log"; echo "fuzz: $name found a fault"; exit 1; }
  count=$((count + 1))
done
echo "fuzz: $count targets ran clean"
