# Third-party libraries, found once for the whole tree as PkgConfig::<NAME> targets.
# Only the linux/ platform layers of a subsystem may use them.
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET GLOBAL libssl libcrypto)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET GLOBAL libswscale)
# libyuv ships no pkg-config file; it is used only by the benchmarks.
find_library(LIBYUV_LIBRARY yuv)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET GLOBAL x11 xext xdamage xrandr xfixes xtst xscrnsaver)
