#!/bin/bash
# The remote desktop on one machine, run by `lumaro-remote demo`: two devices, each a
# network namespace with its own system bus and avahi-daemon, joined by virtual links;
# the Host's desktop is a private Xvfb with moving content, the Viewer's window opens on
# the user's display or, without one, on a private Xvfb. Both devices are this program:
# `host` in one namespace, `connect` in the other, each with its own data directory.
# Pairing is answered "y" on both sides through their standard input.
#
# usage: demo.sh <program> <seconds> <width> <height> <screenshot file or ""> <bed dir>
#                [option for the Viewer's connect, e.g. --low-latency]
# Needs root. Everything it starts is stopped and removed on exit, Ctrl-C or failure.
set -euo pipefail

program=$1 seconds=$2 width=$3 height=$4 screenshot=$5 bed=$6
connect_options=()
[ -n "${7:-}" ] && connect_options=("$7")
prefix=lmrdemo$$
run=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-demo.XXXXXX")
pids=()
# Each device's DNS-SD run folder, as avahi_testbed.sh up made and printed it.
avahi_a='' avahi_b=''

say() { printf 'demo: %s\n' "$*"; }

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for folder in "$avahi_a" "$avahi_b"; do
    [ -z "$folder" ] || bash "$bed/avahi_testbed.sh" down "$folder" >/dev/null 2>&1 || true
  done
  bash "$bed/testbed.sh" down "$prefix" >/dev/null 2>&1 || true
  rm -rf "$run"
  exit "$status"
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT TERM

# Starts Xvfb with the given screen in this shell (so cleanup can stop it) and sets the
# variable named by $2 to its display name.
start_xvfb() {
  local screen=$1 file=$run/xvfb.$RANDOM
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -br 3>"$file" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    if [ -s "$file" ]; then printf -v "$2" ':%s' "$(head -n1 "$file")"; return 0; fi
    sleep 0.1
  done
  say "Xvfb did not start" >&2
  return 1
}

# Runs a command as one device; exec, so that the background job's pid is the program's
# own and a signal sent to it reaches the program. No session bus: the demo's devices are
# its own, never a front end of an agent the user runs, and where no session bus runs
# libdbus would start one (dbus-launch) for the Viewer's window, which can hold the
# window's start.
in_device() {
  local side=$1 display=$2
  shift 2
  exec ip netns exec "$prefix$side" env XDG_DATA_HOME="$run/$side" DISPLAY="$display" \
    DBUS_SYSTEM_BUS_ADDRESS="$(bus "$side")" DBUS_SESSION_BUS_ADDRESS=disabled: "$@"
}

say "building two devices in network namespaces ${prefix}a and ${prefix}b"
bash "$bed/testbed.sh" up "$prefix"
avahi_a=$(bash "$bed/avahi_testbed.sh" up "$prefix" a)
avahi_b=$(bash "$bed/avahi_testbed.sh" up "$prefix" b)
bus() {
  if [ "$1" = a ]; then echo "unix:path=$avahi_a/bus.sock"; else echo "unix:path=$avahi_b/bus.sock"; fi
}

start_xvfb "${width}x${height}x24" host_display
DISPLAY=$host_display "$program" _demo-desktop &
pids+=($!)
say "Host desktop: Xvfb $host_display, ${width}x${height}, moving content with a clock"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  viewer_display=$DISPLAY
  say "Viewer window: on your display $viewer_display"
else
  start_xvfb "1280x800x24" viewer_display
  say "Viewer window: no display here, on Xvfb $viewer_display"
  [ -n "$screenshot" ] || screenshot=$PWD/lumaro-demo.png
fi

mkdir -p "$run/a" "$run/b"

yes y 2>/dev/null | in_device a "$host_display" "$program" host >"$run/host.out" 2>&1 &
pids+=($!)

# The Host is listed under the computer name; the Viewer's own entry never is.
name=$(hostname)
say "Viewer connects to \"$name\" for $seconds s"
yes y 2>/dev/null | in_device b "$viewer_display" timeout -s INT -k 10 "$seconds" \
  "$program" connect "$name" "${connect_options[@]}" >"$run/viewer.out" 2>&1 &
viewer=$!
pids+=($viewer)
tail -n +1 -f --pid="$viewer" "$run/viewer.out" | sed -u 's/^/viewer: /' &

if [ -n "$screenshot" ]; then
  # Late enough that the window has shown the desktop for a while.
  sleep $((seconds > 6 ? seconds - 3 : seconds / 2))
  if DISPLAY=$viewer_display "$program" _demo-screenshot "$screenshot"; then
    say "screenshot of the Viewer's display: $screenshot"
  else
    say "no screenshot"
  fi
fi
wait "$viewer" || true

say "Host said:"
sed 's/^/  /' "$run/host.out" | tail -n 5
say "Viewer statistics (from its log):"
grep -h -i -E 'Viewer progress|stall' "$run"/b/LumaroRemote/Logs/* 2>/dev/null | tail -n 8 |
  sed 's/^/  /' || true
if grep -q 'Connected' "$run/viewer.out"; then
  say "the Viewer reached \"Connected\""
else
  say "the Viewer never reached \"Connected\""
  exit 1
fi
