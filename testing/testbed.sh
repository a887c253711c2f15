#!/bin/bash
# The network test bed: two "devices" on one machine, each a network namespace,
# joined by two veth links so that per-interface behaviour can be tested.
#
#   <prefix>a: vethA0 fe80::a0  fd00:0:0:1::a  <-->  <prefix>b: vethB0 fe80::b0  fd00:0:0:1::b
#   <prefix>a: vethA1 fe80::a1  fd00:0:0:2::a  <-->  <prefix>b: vethB1 fe80::b1  fd00:0:0:2::b
#
# Each device also has a device address on its loopback (fd00::a, fd00::b) that the other
# reaches over either link: the route over link 0 has metric 100, over link 1 metric 200.
# A socket pinned to one link therefore reaches the peer through that link only, which
# is what the pinning tests observe by taking the other link down.
#
# Interface names are fixed: they only have to be unique inside their namespace, and
# `ip link add ... netns` creates both ends directly there, so test beds with different
# prefixes never collide. Duplicate address detection is off, so every address is usable
# at once; `up` returns only when every link is operationally up and has carried a ping.
#
# usage: testbed.sh up|down|status <prefix>      (needs root; prefix: [A-Za-z0-9_-]{1,20})
#        testbed.sh link <prefix> a|b 0|1 up|down  (take one link end down or up again)
# `up` removes any leftover of the same prefix first and tears down what it built when
# any step fails; `down` never fails, so it is safe in traps and destructors.
set -euo pipefail

command=${1:-}
prefix=${2:-}
if [[ ! $prefix =~ ^[A-Za-z0-9_-]{1,20}$ ]]; then
  echo "usage: $0 up|down|status <prefix> | link <prefix> a|b 0|1 up|down" >&2
  exit 2
fi
A=${prefix}a
B=${prefix}b

down() {
  for ns in "$A" "$B"; do ip netns del "$ns" 2>/dev/null || true; done  # veths die with them
}

wait_operstate_up() {
  local ns=$1
  for _ in $(seq 100); do
    if ! ip -n "$ns" -br link show type veth | grep -qv ' UP '; then return 0; fi
    sleep 0.05
  done
  echo "testbed: veths in $ns did not come up" >&2
  return 1
}

up() {
  down
  trap 'down' ERR
  for ns in "$A" "$B"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    # Must precede the veths: new devices copy "default". addr_gen_mode=1 leaves only the
    # fixed link-local addresses below; DAD off keeps addresses from being tentative.
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.accept_dad=0 \
      net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.addr_gen_mode=1 \
      net.ipv6.conf.default.accept_ra=0
  done
  for i in 0 1; do
    ip link add "vethA$i" netns "$A" type veth peer name "vethB$i" netns "$B"
    ip -n "$A" addr add "fe80::a$i/64" dev "vethA$i" nodad
    ip -n "$B" addr add "fe80::b$i/64" dev "vethB$i" nodad
    ip -n "$A" addr add "fd00:0:0:$((i + 1))::a/64" dev "vethA$i" nodad
    ip -n "$B" addr add "fd00:0:0:$((i + 1))::b/64" dev "vethB$i" nodad
    ip -n "$A" link set "vethA$i" up
    ip -n "$B" link set "vethB$i" up
  done
  ip -n "$A" addr add fd00::a/128 dev lo
  ip -n "$B" addr add fd00::b/128 dev lo
  ip -n "$A" route add fd00::b/128 via fe80::b0 dev vethA0 metric 100
  ip -n "$A" route add fd00::b/128 via fe80::b1 dev vethA1 metric 200
  ip -n "$B" route add fd00::a/128 via fe80::a0 dev vethB0 metric 100
  ip -n "$B" route add fd00::a/128 via fe80::a1 dev vethB1 metric 200
  # The kernel applies carrier-on at most once a second: until both ends show UP the
  # first neighbour solicitation is lost.
  wait_operstate_up "$A"
  wait_operstate_up "$B"
  for i in 0 1; do
    ip netns exec "$A" ping -6 -q -c1 -w3 "fe80::b$i%vethA$i" >/dev/null
    ip netns exec "$A" ping -6 -q -c1 -w3 "fd00:0:0:$((i + 1))::b" >/dev/null
  done
  ip netns exec "$A" ping -6 -q -c1 -w3 -I fd00::a fd00::b >/dev/null
  trap - ERR
}

link() {
  local side=${1:-} index=${2:-} state=${3:-}
  if [[ ! $side =~ ^[ab]$ || ! $index =~ ^[01]$ || ! $state =~ ^(up|down)$ ]]; then
    echo "usage: $0 link <prefix> a|b 0|1 up|down" >&2
    exit 2
  fi
  local ns=${prefix}${side} dev=veth${side^^}${index}
  ip -n "$ns" link set "$dev" "$state"
}

case $command in
  up) up ;;
  down) down ;;
  status) ip -n "$A" -br addr; ip -n "$B" -br addr ;;
  link) shift 2; link "$@" ;;
  *) echo "usage: $0 up|down|status <prefix> | link <prefix> a|b 0|1 up|down" >&2; exit 2 ;;
esac
