#!/bin/bash
# Runs LumaroVideoCheck the way a support script would: the usage text for bad
# arguments, then both modes against a private Xvfb, each of which must print its
# success line.
set -euo pipefail
tool=$1

for args in "" "--synthetic --desktop" "--fast"; do
  # shellcheck disable=SC2086
  if out=$("$tool" $args); then
    echo "FAIL: '$args' succeeded"; exit 1
  else
    code=$?
  fi
  [[ $code -eq 2 ]] || { echo "FAIL: '$args' exit code $code, want 2"; exit 1; }
  [[ $out == "Usage: LumaroVideoCheck --synthetic | --desktop"* ]] || { echo "FAIL: usage: $out"; exit 1; }
done

work=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.05; done
[[ -s $work/display ]] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

line='in [0-9.e+-]+ s; hardware=(yes|no) encoder=.+$'
synthetic=$("$tool" --synthetic)
echo "$synthetic"
[[ $synthetic =~ ^H264\ loopback\ decoded\ 30\ frames\ at\ 320x240\ $line ]] || { echo "FAIL: synthetic"; exit 1; }
desktop=$("$tool" --desktop)
echo "$desktop"
[[ $desktop =~ ^H264\ loopback\ decoded\ 30\ frames\ at\ 1280x720\ $line ]] || { echo "FAIL: desktop"; exit 1; }

echo "PASS"
