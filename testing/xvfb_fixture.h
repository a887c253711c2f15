#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "testing/child_process.h"

struct _XDisplay;

namespace lumaro::remote::testing {

// A private Xvfb server for integration tests: started on a display number the
// server picks itself (-displayfd, so parallel tests never collide), with a
// black root window of the given size at depth 24 and MIT-SHM, RANDR, DAMAGE,
// XFIXES and the screen saver extension. While the fixture lives, $DISPLAY
// names it (the previous value is restored afterwards), so code under test that
// opens "the" display gets this one. The fixture keeps its own connection for
// drawing known content into the root window. The destructor closes that
// connection and kills the server.
class XvfbFixture {
 public:
  // True when an Xvfb binary is on PATH; tests skip with a message otherwise.
  static bool available();

  // Throws std::runtime_error when the server does not come up within 10 s.
  explicit XvfbFixture(std::uint32_t width = 1920, std::uint32_t height = 1080);
  ~XvfbFixture();
  XvfbFixture(const XvfbFixture&) = delete;
  XvfbFixture& operator=(const XvfbFixture&) = delete;

  // ":N"
  const std::string& display() const { return name_; }

  // Fills a rectangle of the root window with 0xRRGGBB and waits until the
  // server has drawn it.
  void fillRect(int x, int y, std::uint32_t width, std::uint32_t height, std::uint32_t rgb);

  // Replaces the server's resource database (RESOURCE_MANAGER), e.g. "Xft.dpi:\t144\n".
  void setResources(const std::string& text);

  // Rotates the screen's output by 0, 90, 180 or 270 degrees through RandR;
  // false when the server refuses (Xvfb offers no rotation).
  bool rotateOutput(unsigned degrees);

  // Kills the server now (to test clients that lose their display); the
  // fixture's own connection is closed first.
  void killServer();

  // Forces the screen saver on (blanked, as when locking) or off.
  void setScreenSaverActive(bool active);

  // Makes the server's own screen saver turn on after `seconds` without input
  // (blanking), and counts the idle time from now (one XTest pointer move).
  void setScreenSaverTimeout(int seconds);

  // The screen saver as the server reports it: whether it is on, and the time
  // since the last input in milliseconds.
  struct ScreenSaverState {
    bool on = false;
    unsigned long idleMs = 0;
  };
  ScreenSaverState screenSaverState();

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
  std::optional<std::string> previousDisplay_;
  _XDisplay* connection_ = nullptr;
};

}  // namespace lumaro::remote::testing
