#!/usr/bin/env bash
# Fails, naming the files, when a tracked C or C++ file differs from what clang-format
# (the repository's .clang-format, clang-format 14 as Debian 12 ships it) makes of it.
# `bash scripts/check-format.sh --fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

format=clang-format-14
fix=false
[[ ${1:-} == --fix ]] && fix=true

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
different=()
for f in "${files[@]}"; do
  if $fix; then
    "$format" -i "$f"
  elif ! "$format" "$f" | cmp -s - "$f"; then
    different+=("$f")
  fi
done
if [ ${#different[@]} -gt 0 ]; then
  echo "Not formatted as .clang-format says (bash scripts/check-format.sh --fix):"
  printf '  %s\n' "${different[@]}"
  exit 1
fi
