# Third-party libraries, found once for the whole tree as PkgConfig::<NAME> targets.
# Only the linux/ platform layers of a subsystem may use them.
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET GLOBAL libssl libcrypto)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET GLOBAL libswscale)
# libyuv ships no pkg-config file; it is used only by the benchmarks.
find_library(LIBYUV_LIBRARY yuv)
# Xlib: only the test fixtures and the benchmark's reference use it.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET GLOBAL x11 xext xdamage xrandr xfixes xtst xscrnsaver)
# xcb: the Host's X11 connection (capture, geometry, screen saver state, and
# later input injection and cursor capture); errors come back per request.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET GLOBAL
                  xcb xcb-shm xcb-damage xcb-randr xcb-screensaver xcb-xfixes xcb-xtest)
# libpng's simplified API: the cursor images' PNG encoding and decoding.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET GLOBAL libpng)
# sd-bus: systemd-logind's session lock state on the system bus.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
# PulseAudio client library: system audio capture and playback (also served by PipeWire).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)
# The simple API: only the test fixtures use it, to play and record test tones.
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET GLOBAL libpulse-simple)
# SDL2: the Viewer's window, its renderer, keyboard grab and colour cursors.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET GLOBAL sdl2)
# libcurl: the HTTPS client of the usage events and of the update feed and download.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
# expat: the update feed's XML.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET GLOBAL expat)
