#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) on a fresh clone of this repository inside a
# new minimal Debian 12 root (debootstrap minbase), so that anything the build or the
# tests use without installing it shows up as a failure here rather than on the next
# machine. The root shares this machine's kernel and network (the tests build their own
# namespaces); it gets its own /run, /tmp and /dev/shm.
#
# usage: fresh-root-test.sh [--ccache]
#   --ccache  lends this machine's compiler cache to the root (installs ccache there
#             after the test command's own install step has been proven by a first
#             package check), so a second run does not compile everything again.
# Needs root and Debian's mirror. The root is deleted afterwards; its log stays in
# /tmp/lumaro-fresh-root.log.
set -euo pipefail
cd "$(dirname "$0")/.."

use_ccache=false
[[ ${1:-} == --ccache ]] && use_ccache=true

root=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-fresh-root.XXXXXX")
mounts=()
cleanup() {
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
mount_in() {  # mount_in <target below the root> <mount arguments...>
  mkdir -p "$root/$1"
  mount "${@:2}" "$root/$1"
  mounts+=("$root/$1")
}

mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
echo "debootstrap (minbase) into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >/tmp/lumaro-fresh-root.log 2>&1 ||
  { tail -20 /tmp/lumaro-fresh-root.log; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The root becomes a mount point of its own, as / is on a machine: `ip netns exec`
# makes "/" a slave mount in each namespace it enters, which fails on a plain folder.
mount --bind "$root" "$root"
mounts+=("$root")
mount_in proc -t proc proc
mount_in sys -t sysfs sys
mount_in dev --bind /dev
mount_in dev/pts --bind /dev/pts
mount_in dev/shm -t tmpfs tmpfs
mount_in run -t tmpfs tmpfs
mount_in tmp -t tmpfs tmpfs

# git is how a checkout arrives; it is not one of the project's own needs.
in_root() { chroot "$root" env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
in_root apt-get -o APT::Sandbox::User=root update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get -o APT::Sandbox::User=root install -y -qq \
  --no-install-recommends git ca-certificates >/dev/null
git clone -q "$PWD" "$root/work/lumaro"

if $use_ccache; then
  in_root bash /work/lumaro/scripts/install-deps.sh
  in_root env DEBIAN_FRONTEND=noninteractive apt-get -o APT::Sandbox::User=root install -y -qq \
    ccache >/dev/null
  mkdir -p /root/.cache/ccache
  mount_in root/.cache/ccache --bind /root/.cache/ccache
  mkdir -p "$root/root/.config/ccache"
  printf 'base_dir = /work\nhash_dir = false\nmax_size = 20G\n' >"$root/root/.config/ccache/ccache.conf"
fi

echo "running the test command in the fresh root"
in_root bash -c 'cd /work/lumaro && CI=true bash scripts/test.sh'
echo "fresh-root test passed"
