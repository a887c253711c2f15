#pragma once

// For programs that open the Viewer window on a private Xvfb in tests: the SDL settings
// and the program's leak suppressions (an inline definition, so any number of the
// program's source files may include it).

#include <cstdlib>

namespace lumaro::remote::testing {

// SDL on X11 with its software renderer, whose pixels go to the X server directly
// rather than through a GL texture (SDL would otherwise load the whole GL stack only to
// find that it is a software rasteriser too). Set before the first window opens.
inline void useSdlSoftwareRendering() {
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
}

inline void clearSdlSoftwareRendering() {
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("SDL_RENDER_DRIVER");
  unsetenv("SDL_FRAMEBUFFER_ACCELERATION");
}

}  // namespace lumaro::remote::testing

// SDL keeps its D-Bus connection until SDL_Quit, which a library inside someone else's
// program must not call, and Xlib keeps a few tables of its own after the display is
// closed: neither belongs to the code under test.
extern "C" __attribute__((visibility("default"), used)) inline const char*
__lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libX11.so\n";
}
