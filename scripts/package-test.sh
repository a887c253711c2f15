#!/usr/bin/env bash
# Installs the Debian package in a clean Debian 12 root (debootstrap, minimal variant)
# with apt, which must find every dependency the package names, then runs the programs
# from there: `lumaro-remote --version` and `LumaroProbe` without arguments (its usage).
# usage: package-test.sh <package.deb>       (needs root and Debian's mirror)
set -euo pipefail

deb=$(realpath "$1")
root=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-package-root.XXXXXX")
cleanup() {
  for m in proc dev/pts dev; do umount "$root/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { cat "$root.log"; exit 1; }
rm -f "$root.log"
# Daemons the package pulls in (avahi-daemon) must not start inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
# The root is a throw-away folder: apt's download sandbox user adds nothing here.
apt_options=(-o APT::Sandbox::User=root)
in_root apt-get "${apt_options[@]}" update -qq
in_root apt-get "${apt_options[@]}" install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" >/dev/null

version=$(in_root lumaro-remote --version)
echo "installed: $version"
[[ $version == "lumaro-remote "* ]] || { echo "unexpected version line: $version"; exit 1; }
status=0
usage=$(in_root LumaroProbe 2>&1) || status=$?
echo "LumaroProbe: $usage (exit $status)"
[[ $status -eq 2 && $usage == "Usage: LumaroProbe "* ]] || { echo "LumaroProbe did not run"; exit 1; }
for f in /usr/include/lumaro_remote_native.h /usr/share/man/man1/lumaro-remote.1.gz \
  /usr/lib/systemd/user/lumaro-remote-host.service /usr/share/lumaro-remote/demo.sh; do
  in_root test -e "$f" || { echo "missing from the package: $f"; exit 1; }
done
in_root sh -c 'ls /usr/lib/*/pkgconfig/lumaro-remote-native.pc' >/dev/null ||
  { echo "missing from the package: the pkg-config file"; exit 1; }
echo "package test passed"
