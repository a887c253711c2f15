#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, run and test.
# Run as root. Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # toolchain; clang-format checks the layout of every source file
  build-essential g++ cmake ninja-build pkg-config clang-14 libclang-rt-14-dev clang-format-14
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # TLS, identity, hashing
  libssl-dev openssl
  # HTTPS client (usage events, update feed and download) and the update feed's XML
  libcurl4-openssl-dev libexpat1-dev
  # video: FFmpeg with x264/openh264 inside libavcodec, reference kernels for benchmarks
  libavcodec-dev libavutil-dev libswscale-dev libyuv-dev
  # X11 capture, geometry, screen saver state, cursor, input injection (xcb)
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-randr0-dev libxcb-screensaver0-dev
  libxcb-xfixes0-dev libxcb-xtest0-dev
  # cursor images: PNG encoding and decoding
  libpng-dev
  # Xlib: the test fixtures' drawing connection and the capture benchmark's reference
  libx11-dev libxext-dev libxdamage-dev libxrandr-dev libxss-dev libxfixes-dev libxtst-dev
  # system audio: the PulseAudio client library; the server and its tools for the tests
  libpulse-dev pulseaudio pulseaudio-utils
  # screen lock: systemd-logind's LockedHint over sd-bus
  libsystemd-dev
  # test bed: network namespaces (netbase's /etc/protocols lets `ip rule` name a
  # protocol), X server
  iproute2 netbase iputils-ping socat procps xvfb x11-utils x11-xserver-utils
  # test bed: a private bus with a fake systemd-logind
  dbus
  # the session's proofs (bench/session_proof): tc netem, whose kernel module the kernel
  # loads through kmod's modprobe; where the kernel has no netem, ip6tables' NFQUEUE
  # hands the link's packets to bench/link_delayer (libnetfilter-queue)
  kmod iptables libnetfilter-queue-dev
  # DNS-SD: the Avahi client library; the test bed runs its own daemon per device
  libavahi-client-dev avahi-daemon avahi-utils
  # the Viewer window: SDL2, Mesa's GL drivers (llvmpipe where no GPU exists), and
  # xdotool for the window tests on Xvfb
  libsdl2-dev libgl1-mesa-dri xdotool
  # localedef's character maps, for the tests that build their own numeric locale
  locales
  # the Debian package: built by CPack (dpkg-shlibdeps names its libraries, `file`
  # tells CPack which files are programs), installed and run in a clean Debian 12 root
  # by scripts/package-test.sh
  dpkg-dev debootstrap file
)

export DEBIAN_FRONTEND=noninteractive
# Installing daemons (avahi, pulseaudio) must never start them on this machine's
# real interfaces; tests start their own inside namespaces.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
