#!/usr/bin/env bash
# Installs the Debian packages in a clean Debian 12 root (debootstrap, minimal variant)
# with apt, which must find every dependency they name, then runs the programs from
# there: `lumaro-remote --version` and `LumaroProbe` without arguments (its usage); checks
# what lumaro-remote-dev gives a program built against the library (pkg-config); and
# installs a software update through the update helper the way the updater does: the
# helper refuses a package signed with another key, an older version and a file swapped
# for a symbolic link, and installs a signed newer package with apt.
#
# The update helper checks signatures with a key compiled into it, and the package under
# test carries the release's key (none in CI). This test makes an Ed25519 key for the
# one run, builds the same helper with that key in a build folder of its own
# (build/package-test-helper: the release build and its package are never touched), puts
# it in place of the packaged helper inside the root and signs its packages with the
# release's signing script (scripts/sign-update.sh). pkexec is not used here: the root
# runs no polkit daemon, and the helper is run as root as pkexec would run it.
#
# usage: package-test.sh <lumaro-remote_*.deb>   (lumaro-remote-dev_*.deb beside it;
#        needs root, Debian's mirror, and the build's dependencies for the helper)
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "$1")
dev_deb=$(dirname "$deb")/$(basename "$deb" | sed 's/^lumaro-remote_/lumaro-remote-dev_/')
[[ -f $dev_deb ]] || { echo "missing: $dev_deb"; exit 1; }
root=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-package-root.XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/lumaro-package-work.XXXXXX")
cleanup() {
  for m in proc dev/pts dev; do umount "$root/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$root" "$work"
}
trap cleanup EXIT

# The helper with this run's key, built first: a build failure shows before the root is made.
test_key=$(bash "$src/scripts/sign-update.sh" new-key "$work/test-key.pem")
bash "$src/scripts/sign-update.sh" new-key "$work/other-key.pem" >/dev/null
helper_build="$src/build/package-test-helper"
{
  cmake -S "$src" -B "$helper_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMARO_TESTS=OFF \
    -DLUMARO_BENCH=OFF -DLUMARO_UPDATE_PUBLIC_KEY="$test_key" &&
    cmake --build "$helper_build" --target lumaro-remote-update-helper
} >"$work/helper-build.log" 2>&1 || { cat "$work/helper-build.log"; exit 1; }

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
cp "$deb" "$dev_deb" "$root/tmp/"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
# The root is a throw-away folder: apt's download sandbox user adds nothing here.
apt_options=(-o APT::Sandbox::User=root)
in_root apt-get "${apt_options[@]}" update -qq
in_root apt-get "${apt_options[@]}" install -y -qq --no-install-recommends \
  "/tmp/$(basename "$deb")" "/tmp/$(basename "$dev_deb")" pkgconf >/dev/null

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
for package in lumaro-remote lumaro-remote-dev; do
  in_root test -f "/usr/share/doc/$package/copyright" || { echo "$package has no copyright file"; exit 1; }
  description=$(in_root dpkg-query -W -f='${Description}' "$package")
  [[ $description != *";"* ]] || { echo "stray semicolon in the description of $package"; exit 1; }
done

# lumaro-remote-dev: what a program built against the library finds.
read -r libs < <(in_root pkg-config --libs lumaro-remote-native)  # without its trailing space
[[ $libs == "-lLumaroRemoteNative" ]] || { echo "pkg-config --libs gives: $libs"; exit 1; }
libdir=$(in_root pkg-config --variable=libdir lumaro-remote-native)
in_root test -e "$libdir/libLumaroRemoteNative.so" ||
  { echo "the development link $libdir/libLumaroRemoteNative.so does not resolve"; exit 1; }
in_root test -e "$libdir/libLumaroRemoteNative.so.1" ||
  { echo "missing from the package: $libdir/libLumaroRemoteNative.so.1 (the SONAME)"; exit 1; }
echo "lumaro-remote-dev: pkg-config --libs gives $libs"
# It depends on exactly this version; the update below replaces the package.
in_root dpkg -r lumaro-remote-dev >/dev/null

# A software update through the helper.
helper=/usr/libexec/lumaro-remote/lumaro-remote-update-helper
arch=$(in_root dpkg --print-architecture)
installed=$(in_root dpkg-query -W -f='${Version}' lumaro-remote)
newer="$installed+update1"
package() {  # package <version> <file in the root's /tmp>: a minimal lumaro-remote
  local tree="$work/tree-$1"
  mkdir -p "$tree/DEBIAN" "$tree/usr/share/lumaro-remote"
  printf 'Package: lumaro-remote\nVersion: %s\nArchitecture: %s\nMaintainer: %s\nDescription: %s\n' \
    "$1" "$arch" "Lumaro Remote developers <dev@lumaro.invalid>" "update test package" \
    >"$tree/DEBIAN/control"
  echo "$1" >"$tree/usr/share/lumaro-remote/update-test-version"
  dpkg-deb --root-owner-group --build "$tree" "$root/tmp/$2" >/dev/null
}
signature() { bash "$src/scripts/sign-update.sh" sign "$1" "$root/tmp/$2" | cut -d' ' -f1; }
package "$newer" newer.deb
package 0.0.1 older.deb
ln -s newer.deb "$root/tmp/swapped.deb"
run_helper() { in_root "$helper" --started-by-updater "$@" 2>&1; }
unchanged() {
  [[ $(in_root dpkg-query -W -f='${Version}' lumaro-remote) == "$installed" ]] ||
    { echo "the installed version changed after $1"; exit 1; }
}

# The packaged helper does not take this run's key.
status=0
said=$(run_helper /tmp/newer.deb "$(signature "$work/test-key.pem" newer.deb)") || status=$?
[[ $status -eq 1 ]] || { echo "the packaged helper took the test key: $said (exit $status)"; exit 1; }
unchanged "the packaged helper"
echo "packaged helper: $said"

install -m 0755 "$helper_build/lumaro-remote-update-helper" "$root$helper"
refused() {  # refused <case> <the helper's reason> <package> <signature>
  local status=0 said
  said=$(run_helper "/tmp/$3" "$4") || status=$?
  [[ $status -eq 1 && $said == *"update refused: $2"* ]] ||
    { echo "the helper did not refuse $1 with \"$2\": $said (exit $status)"; exit 1; }
  unchanged "$1"
  echo "refused $1: $said"
}
good=$(signature "$work/test-key.pem" newer.deb)
refused "a package signed with another key" "the Ed25519 signature does not match" \
  newer.deb "$(signature "$work/other-key.pem" newer.deb)"
refused "an older version" "version 0.0.1 is not newer than the installed $installed" \
  older.deb "$(signature "$work/test-key.pem" older.deb)"
refused "a file swapped for a symbolic link" "the package is a symbolic link" swapped.deb "$good"

status=0
said=$(run_helper /tmp/newer.deb "$good") || status=$?
[[ $status -eq 0 ]] || { echo "the helper did not install the signed newer package: $said"; exit 1; }
now=$(in_root dpkg-query -W -f='${Version}' lumaro-remote)
[[ $now == "$newer" && $(in_root cat /usr/share/lumaro-remote/update-test-version) == "$newer" ]] ||
  { echo "after the update lumaro-remote is $now, not $newer"; exit 1; }
in_root test ! -e /var/lib/lumaro-remote/updates/update.deb ||
  { echo "the helper left its copy behind"; exit 1; }
echo "update installed by the helper through apt: $installed -> $now"
echo "package test passed"
