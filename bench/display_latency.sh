#!/bin/bash
# Display-to-display latency on the network test bed: a full-screen colour change on
# the Host's display until the Viewer's window shows it, read by a probe that draws on
# the one display and polls a pixel of the other (the team's g2gprobe, built from its
# C source). Measures the remote desktop (`lumaro-remote demo`, default or
# --low-latency Viewer) or the reference: FFmpeg's x11grab with x264
# ultrafast/zerolatency over TCP into mpv's low-latency profile, on the same veth link.
#
# usage: display_latency.sh <g2gprobe.c> <program> lumaro|lumaro-low-latency|reference
#                           <width>x<height> [changes, default 100]
# Needs root (namespaces). Prints the probe's summary line.
set -euo pipefail

probe_source=$1 program=$(realpath "$2") mode=$3 size=$4 changes=${5:-100}
here=$(cd "$(dirname "$0")" && pwd)
bed=$here/../testing
run=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-g2g.XXXXXX")
prefix=lmrg2g$$
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  sleep 1
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  bash "$bed/testbed.sh" down "$prefix" >/dev/null 2>&1 || true
  [ -n "${KEEP_RUN:-}" ] && echo "kept $run" || rm -rf "$run"
}
trap cleanup EXIT

gcc -O2 -Wall -o "$run/g2gprobe" "$probe_source" -lX11 -lXext

start_xvfb() {  # start_xvfb <screen> <variable>
  local file=$run/xvfb.$RANDOM
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset -br 3>"$file" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    if [ -s "$file" ]; then printf -v "$2" ':%s' "$(head -n1 "$file")"; return 0; fi
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  return 1
}

# The Viewer's display is as large as the Host's, so the picture is shown unscaled
# where the window allows.
start_xvfb "${size}x24" viewer_display
export DISPLAY=$viewer_display

wait_for_window() {  # wait_for_window <name pattern>: sets window_x/_y/_width/_height
  for _ in $(seq 300); do
    if geometry=$(xdotool search --onlyvisible --name "$1" getwindowgeometry --shell 2>/dev/null |
      tail -n 6); then
      eval "$(echo "$geometry" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/window_\1=/p')"
      [ "${window_WIDTH:-0}" -gt 100 ] && return 0
    fi
    sleep 0.1
  done
  echo "no window named '$1' on $viewer_display" >&2
  return 1
}

case $mode in
  lumaro | lumaro-low-latency)
    extra=()
    [ "$mode" = lumaro-low-latency ] && extra=(--low-latency)
    "$program" demo --seconds 600 --size "$size" "${extra[@]}" >"$run/demo.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 600); do
      host_display=$(sed -n 's/^demo: Host desktop: Xvfb \(:[0-9]*\),.*/\1/p' "$run/demo.out")
      [ -n "$host_display" ] && break
      sleep 0.1
    done
    [ -n "$host_display" ] || { cat "$run/demo.out"; exit 1; }
    wait_for_window 'Remote desktop'
    # The demo's moving desktop draws over every window; the probe needs a still one.
    pkill -f -- "$program _demo-desktop" || true
    sleep 3  # past the first pictures
    ;;
  reference)
    bash "$bed/testbed.sh" up "$prefix" >/dev/null
    start_xvfb "${size}x24" host_display
    # The Viewer listens; the Host's grabber connects to it over the veth link.
    ip netns exec "${prefix}b" mpv --no-config --profile=low-latency --untimed \
      --no-cache --no-audio --title=reference-viewer --vo=x11 \
      "tcp://[fd00:0:0:1::b]:5600?listen" >"$run/mpv.out" 2>&1 &
    pids+=($!)
    sleep 1
    ip netns exec "${prefix}a" ffmpeg -nostdin -loglevel error -f x11grab -draw_mouse 0 -framerate 60 \
      -video_size "$size" -i "$host_display" -c:v libx264 -preset ultrafast -tune zerolatency \
      -pix_fmt yuv420p -g 120 -f mpegts "tcp://[fd00:0:0:1::b]:5600" >"$run/ffmpeg.out" 2>&1 &
    pids+=($!)
    wait_for_window 'reference-viewer'
    sleep 3
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

x=$((window_X + window_WIDTH / 2))
y=$((window_Y + window_HEIGHT / 2))
echo "mode=$mode size=$size host=$host_display viewer=$viewer_display window=${window_WIDTH}x${window_HEIGHT}+${window_X}+${window_Y}"
"$run/g2gprobe" -h "$host_display" -v "$viewer_display" -n "$changes" -x "$x" -y "$y"
