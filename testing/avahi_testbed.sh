#!/bin/bash
# One private D-Bus system bus and one avahi-daemon for one device of the network test
# bed (testing/testbed.sh), so that DNS-SD runs for real inside the device's namespace
# and never touches the machine's own bus or interfaces.
#
# usage: avahi_testbed.sh up <prefix> a|b      prints the device's run folder
#        avahi_testbed.sh stop|start|down <run folder>
#   up     start the bus and the daemon (IPv6 only, on the device's two veths) in a new
#          run folder made by mktemp -d, and print that folder
#   stop   stop the daemon only (the bus stays: clients see the daemon vanish)
#   start  start the daemon again on the same bus
#   down   stop both and remove the run folder; never fails, so it is safe in destructors
# Clients in the device use DBUS_SYSTEM_BUS_ADDRESS=unix:path=<run folder>/bus.sock.
#
# This runs as root and the run folder lives in a shared temporary place, so nothing in
# it is trusted that another user could have put there: the folder must be a real
# directory owned by us with no access for anyone else (as mktemp -d made it), and a
# process is stopped only while it is still the one started here (its pid together with
# its start time, recorded when it was started), never merely because a number names it.
set -euo pipefail

usage() {
  echo "usage: $0 up <prefix> a|b | stop|start|down <run folder>" >&2
  exit 2
}

command=${1:-}

# The start time of a process (clock ticks after boot, field 22 of /proc/<pid>/stat),
# empty when there is no such process. The command name, which may hold spaces and
# parentheses, ends at the last ')'.
start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo "${20:-}"
}

# Records the process just started, as "<pid> <start time>", in <run>/<name>.proc.
record() {
  local pid=$2
  echo "$pid $(start_time "$pid")" >"$run/$1.proc"
}

# The recorded process is still the one started here.
same_process() {
  local now
  now=$(start_time "$1")
  [ -n "$now" ] && [ "$now" = "$2" ]
}

stop_recorded() {
  local file=$run/$1.proc pid= start=
  [ -f "$file" ] && [ ! -L "$file" ] || return 0
  read -r pid start <"$file" || true
  rm -f "$file"
  [[ $pid =~ ^[1-9][0-9]{0,9}$ && $start =~ ^[0-9]+$ ]] || return 0
  same_process "$pid" "$start" || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do same_process "$pid" "$start" || return 0; sleep 0.02; done
  same_process "$pid" "$start" && kill -9 "$pid" 2>/dev/null || true
}

# A run folder we can trust: an absolute path to a real directory (not a link) that this
# user owns and nobody else may enter, holding the namespace name `up` wrote.
check_run() {
  run=$1
  if [[ $run != /* || ! -d $run || -L $run ]] ||
     [ "$(stat -c %u "$run")" != "$EUID" ] ||
     (( 8#$(stat -c %a "$run") & 8#077 )); then
    echo "avahi_testbed: $run is not a private run folder of this user" >&2
    return 1
  fi
  ns=$(cat "$run/ns" 2>/dev/null || true)
  if [[ ! $ns =~ ^[A-Za-z0-9_-]{1,20}[ab]$ ]]; then
    echo "avahi_testbed: $run names no test-bed device" >&2
    return 1
  fi
  S=${ns: -1}
  S=${S^^}
}

start_daemon() {
  : > "$run/avahi.log"
  # avahi-daemon keeps its pid file and socket in /run/avahi-daemon: a private /run in
  # its own mount namespace keeps daemons of parallel beds (and the machine's) apart.
  # Every step execs the next, so the recorded pid is the daemon's own.
  ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/bus.sock" \
    unshare --mount --propagation private sh -c \
    'mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon &&
     exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$0"' \
    "$run/avahi.conf" >"$run/avahi.log" 2>&1 &
  record avahi $!
  for _ in $(seq 200); do
    grep -q 'Server startup complete' "$run/avahi.log" && return 0
    sleep 0.05
  done
  echo "avahi_testbed: avahi-daemon in $ns did not start" >&2
  cat "$run/avahi.log" >&2
  return 1
}

up() {
  local prefix=${1:-} side=${2:-}
  [[ $prefix =~ ^[A-Za-z0-9_-]{1,20}$ && $side =~ ^[ab]$ ]] || usage
  ns=${prefix}${side}
  S=${side^^}
  run=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-avahi.XXXXXX")
  echo "$ns" >"$run/ns"
  trap 'down' ERR
  cat > "$run/dbus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$run/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/> <allow own="*"/>
    <allow send_destination="*"/> <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  cat > "$run/avahi.conf" <<CONF
[server]
host-name=$ns
use-ipv4=no
use-ipv6=yes
allow-interfaces=veth${S}0,veth${S}1
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
objects-per-client-max=4096
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-a-on-ipv6=no
publish-aaaa-on-ipv4=no
CONF
  # A path socket: abstract unix sockets belong to one network namespace.
  ip netns exec "$ns" dbus-daemon --config-file="$run/dbus.conf" --nofork --nopidfile \
    >"$run/dbus.log" 2>&1 &
  record dbus $!
  for _ in $(seq 200); do [ -S "$run/bus.sock" ] && break; sleep 0.02; done
  [ -S "$run/bus.sock" ] || { echo "avahi_testbed: no bus in $ns" >&2; false; }
  start_daemon
  trap - ERR
  echo "$run"
}

down() {
  stop_recorded avahi
  stop_recorded dbus
  rm -rf "$run"
}

case $command in
  up) up "${2:-}" "${3:-}" ;;
  down) check_run "${2:-}" 2>/dev/null && down || true ;;
  stop) check_run "${2:-}" && stop_recorded avahi ;;
  start) check_run "${2:-}" && start_daemon ;;
  *) usage ;;
esac
