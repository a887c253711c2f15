#!/bin/bash
# One private D-Bus system bus and one avahi-daemon for one device of the network test
# bed (testing/testbed.sh), so that DNS-SD runs for real inside the device's namespace
# and never touches the machine's own bus or interfaces.
#
# usage: avahi_testbed.sh up|down|stop|start <prefix> a|b
#   up     start the bus and the daemon (IPv6 only, on the device's two veths)
#   stop   stop the daemon only (the bus stays: clients see the daemon vanish)
#   start  start the daemon again on the same bus
#   down   stop both; never fails, so it is safe in destructors
# Clients in the device use DBUS_SYSTEM_BUS_ADDRESS=unix:path=<run dir>/bus.sock; the run
# dir is printed by `dir`. Only the processes recorded here are ever stopped.
set -euo pipefail

command=${1:-}
prefix=${2:-}
side=${3:-}
if [[ ! $prefix =~ ^[A-Za-z0-9_-]{1,20}$ || ! $side =~ ^[ab]$ ]]; then
  echo "usage: $0 up|down|stop|start|dir <prefix> a|b" >&2
  exit 2
fi
ns=${prefix}${side}
run=${TMPDIR:-/tmp}/lumaro-avahi-$ns
S=${side^^}

stop_pid() {
  local file=$run/$1.pid
  if [ -f "$file" ]; then
    local pid
    pid=$(cat "$file")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$file"
  fi
}

start_daemon() {
  : > "$run/avahi.log"
  # avahi-daemon keeps its pid file and socket in /run/avahi-daemon: a private /run in
  # its own mount namespace keeps daemons of parallel beds (and the machine's) apart.
  ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$run/bus.sock" \
    unshare --mount --propagation private sh -c \
    'mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon &&
     exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title -f "$0"' \
    "$run/avahi.conf" >"$run/avahi.log" 2>&1 &
  echo $! > "$run/avahi.pid"
  for _ in $(seq 200); do
    grep -q 'Server startup complete' "$run/avahi.log" && return 0
    sleep 0.05
  done
  echo "avahi_testbed: avahi-daemon in $ns did not start" >&2
  cat "$run/avahi.log" >&2
  return 1
}

up() {
  down
  mkdir -p "$run"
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
  echo $! > "$run/dbus.pid"
  for _ in $(seq 200); do [ -S "$run/bus.sock" ] && break; sleep 0.02; done
  [ -S "$run/bus.sock" ] || { echo "avahi_testbed: no bus in $ns" >&2; return 1; }
  start_daemon
}

down() {
  stop_pid avahi
  stop_pid dbus
  rm -rf "$run"
}

case $command in
  up) up ;;
  down) down ;;
  stop) stop_pid avahi ;;
  start) start_daemon ;;
  dir) echo "$run" ;;
  *) echo "usage: $0 up|down|stop|start|dir <prefix> a|b" >&2; exit 2 ;;
esac
