// The Viewer window and renderer on a real X server (a private Xvfb) through SDL2 with its
// software renderer, the one a machine without a GPU uses.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/error_of.h"
#include "testing/log_line_collector.h"
#include "testing/sdl_test_display.h"
#include "testing/xvfb_fixture.h"
#include "window/linux/sdl_renderer.h"
#include "window/viewer_window.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace lumaro::remote {
namespace {

using testing::LogLineCollector;
using testing::XvfbFixture;

constexpr std::uint32_t kColour = 0x00C08040;  // B 0x40, G 0x80, R 0xC0 in BGRA bytes

std::shared_ptr<const BgraImage> solidImage(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t bgra = kColour) {
  auto image = std::make_shared<BgraImage>();
  image->width = width;
  image->height = height;
  image->pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
    image->pixels[i] = bgra & 0xFF;
    image->pixels[i + 1] = (bgra >> 8) & 0xFF;
    image->pixels[i + 2] = (bgra >> 16) & 0xFF;
    image->pixels[i + 3] = 0xFF;
  }
  image->ptsNs = 1234;
  return image;
}

// 0xRRGGBB of a read-back pixel.
std::uint32_t pixelAt(const BgraImage& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return image.pixels[at] | (image.pixels[at + 1] << 8) | (image.pixels[at + 2] << 16);
}

// Polls until done() or 5 s passed, calling step() in between.
bool pollUntil(const std::function<bool()>& done, const std::function<void()>& step) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One X server per suite: starting one costs more than the tests themselves.
class SdlViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!XvfbFixture::available()) return;
    xvfb_ = new XvfbFixture(1920, 1080);
    testing::useSdlSoftwareRendering();
  }
  static void TearDownTestSuite() {
    testing::clearSdlSoftwareRendering();
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (xvfb_ == nullptr) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  }

  LogLineCollector logs_;
  static inline XvfbFixture* xvfb_ = nullptr;
};

// A bare SDL window of a chosen client size with the Viewer renderer on it.
class RendererTest : public SdlViewerTest {
 protected:
  void open(int width, int height) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("renderer test", 0, 0, width, height, SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    renderer_ = openSdlRenderer(window_, logs_.logger);
  }
  void TearDown() override {
    renderer_.reset();
    if (window_ != nullptr) {
      SDL_DestroyWindow(window_);
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
  }

  SDL_Window* window_ = nullptr;
  std::unique_ptr<ViewerRenderer> renderer_;
};

TEST_F(RendererTest, AWideImageIsLetterboxedBetweenBlackBars) {
  open(1000, 1000);
  const auto image = solidImage(1920, 1080);
  ASSERT_TRUE(renderer_->present(image));
  const BgraImage drawn = renderer_->readBack(image);
  ASSERT_EQ(drawn.width, 1000u);
  ASSERT_EQ(drawn.height, 1000u);
  EXPECT_EQ(drawn.ptsNs, 1234u);
  // Drawn at rows 218 to 780, the whole width; black above and below.
  for (int y = 0; y < 1000; ++y) {
    const std::uint32_t expected = y >= 218 && y <= 780 ? 0xC08040u : 0u;
    for (int x : {0, 500, 999}) {
      ASSERT_EQ(pixelAt(drawn, x, y), expected) << "at " << x << "," << y;
    }
  }

  // Without an image: plain black.
  const BgraImage black = renderer_->readBack(nullptr);
  EXPECT_EQ(pixelAt(black, 500, 500), 0u);
  EXPECT_EQ(black.ptsNs, 0u);

  EXPECT_EQ(logs_.linesContaining("Viewer renderer: SDL2 software; renderer=software").size(), 1u);
  EXPECT_EQ(logs_.linesContaining("no hardware GPU found").size(), 1u);
}

TEST_F(RendererTest, ASmallImageIsScaledUpToFit) {
  open(400, 200);
  // 32 x 24: left half red, right half blue.
  auto image = std::make_shared<BgraImage>(*solidImage(32, 24, 0xFF0000));
  for (std::uint32_t y = 0; y < 24; ++y) {
    for (std::uint32_t x = 16; x < 32; ++x) {
      const std::size_t at = (y * 32 + x) * 4;
      image->pixels[at] = 0xFF;
      image->pixels[at + 2] = 0;
    }
  }
  const BgraImage drawn = renderer_->readBack(image);
  // Scale 200 / 24: 267 x 200 pixels at columns 66 to 332.
  EXPECT_EQ(pixelAt(drawn, 65, 100), 0u);
  EXPECT_EQ(pixelAt(drawn, 66, 100), 0xFF0000u);
  EXPECT_EQ(pixelAt(drawn, 150, 0), 0xFF0000u);
  EXPECT_EQ(pixelAt(drawn, 250, 199), 0x0000FFu);
  EXPECT_EQ(pixelAt(drawn, 332, 100), 0x0000FFu);
  EXPECT_EQ(pixelAt(drawn, 333, 100), 0u);
}

TEST_F(RendererTest, EachImageObjectIsUploadedOnce) {
  open(320, 240);
  const auto first = solidImage(64, 48);
  ASSERT_TRUE(renderer_->present(first));
  ASSERT_TRUE(renderer_->present(first));
  renderer_->readBack(first);
  EXPECT_EQ(renderer_->uploadCount(), 1u);
  // A new object of the same size goes into the existing texture, and is drawn.
  const auto second = solidImage(64, 48, 0x102030);
  ASSERT_TRUE(renderer_->present(second));
  EXPECT_EQ(renderer_->uploadCount(), 2u);
  EXPECT_EQ(pixelAt(renderer_->readBack(second), 160, 120), 0x102030u);
  EXPECT_EQ(renderer_->uploadCount(), 2u);
  // After a black frame the texture is gone: the same image is uploaded again.
  ASSERT_TRUE(renderer_->present(nullptr));
  ASSERT_TRUE(renderer_->present(second));
  EXPECT_EQ(renderer_->uploadCount(), 3u);
}

// With no driver named, GL on llvmpipe gives way to SDL's software renderer.
TEST_F(RendererTest, WithoutAGpuTheSoftwareRendererDraws) {
  unsetenv("SDL_RENDER_DRIVER");
  unsetenv("SDL_FRAMEBUFFER_ACCELERATION");
  open(320, 240);
  ASSERT_TRUE(renderer_->present(solidImage(64, 48)));
  testing::useSdlSoftwareRendering();
  EXPECT_EQ(logs_
                .linesContaining(
                    "Viewer renderer: SDL2 software; renderer=software adapter=CPU instead of")
                .size(),
            1u);
  EXPECT_EQ(logs_.linesContaining("no hardware GPU found").size(), 1u);
}

TEST_F(RendererTest, AnImageOneByteShortIsRefused) {
  open(320, 240);
  auto image = std::make_shared<BgraImage>(*solidImage(64, 48));
  image->pixels.pop_back();
  EXPECT_EQ(testing::errorOf([&] { renderer_->present(image); }), "Invalid DirectX BGRA image");
  auto empty = std::make_shared<BgraImage>();
  EXPECT_EQ(testing::errorOf([&] { renderer_->present(empty); }), "Invalid DirectX BGRA image");
}

// The whole window through ViewerWindow::create, fed status copies as the tick does.
class WindowTest : public SdlViewerTest {
 protected:
  void SetUp() override {
    SdlViewerTest::SetUp();
    if (IsSkipped()) return;
    ViewerWindow::Calls calls;
    calls.sendFrameSize = [this](std::uint32_t w, std::uint32_t h, std::uint64_t) {
      frameSizes_.emplace_back(w, h);
      return true;
    };
    calls.sendInput = [this](const NativeInput& e) { inputs_.push_back(e); };
    calls.sendInputReset = [this] { ++inputResets_; };
    calls.setHostEnabled = [this](bool on) { hostEnabled_.push_back(on); };
    calls.disconnect = [this] { ++disconnects_; };
    window_ = ViewerWindow::create(calls, logs_.logger, true);
    ASSERT_TRUE(window_->hasWindow());
    for (Uint32 id = 1; id < 1000 && sdlWindow_ == nullptr; ++id)
      sdlWindow_ = SDL_GetWindowFromID(id);
    ASSERT_NE(sdlWindow_, nullptr);
    status_.streaming = true;
    status_.role = SessionRole::Viewer;
    status_.sessionSerial = 3;
    status_.frameSizeSupported = true;
    status_.canControl = true;
    status_.latestImage = solidImage(1920, 1080);
    window_->update(status_);
  }
  void TearDown() override { window_.reset(); }

  void pushKey(SDL_Scancode code, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = SDL_GetWindowID(sdlWindow_);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = code;
    SDL_PushEvent(&event);
  }
  void pushWindowEvent(SDL_WindowEventID id) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(sdlWindow_);
    event.window.event = id;
    SDL_PushEvent(&event);
  }
  bool tickUntil(const std::function<bool()>& done) {
    return pollUntil(done, [&] { window_->update(status_); });
  }
  std::pair<int, int> clientSize() const { return *window_->nativeWindow()->clientSize(); }

  std::unique_ptr<ViewerWindow> window_;
  SDL_Window* sdlWindow_ = nullptr;
  ServiceStatus status_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> frameSizes_;
  std::vector<NativeInput> inputs_;
  std::vector<bool> hostEnabled_;
  int inputResets_ = 0;
  int disconnects_ = 0;
};

TEST_F(WindowTest, TitleSizeAndTheLetterboxOnTheXDisplay) {
  EXPECT_STREQ(SDL_GetWindowTitle(sdlWindow_), ViewerWindow::kTitle);
  // What a window manager shows: _NET_WM_NAME in UTF-8, also in this test's C locale.
  {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWindowWMInfo(sdlWindow_, &info), SDL_TRUE);
    Display* display = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(display, nullptr);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* value = nullptr;
    const int got = XGetWindowProperty(
        display, info.info.x11.window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
        XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &left, &value);
    const std::string title = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    if (value != nullptr) XFree(value);
    XCloseDisplay(display);
    EXPECT_EQ(got, Success);
    EXPECT_EQ(title, ViewerWindow::kTitle);
  }
  // No window manager draws a frame here, so the outer size is the client size.
  EXPECT_EQ(window_->nativeWindow()->outerSize(), std::make_pair(1120, 720));
  ASSERT_TRUE(tickUntil([&] { return !frameSizes_.empty(); }));
  EXPECT_EQ(frameSizes_[0], std::make_pair(1120u, 720u));

  // 1920 x 1080 in 1120 x 720: 630 rows from row 45. Read from the server's screen.
  int left = 0, top = 0;
  SDL_GetWindowPosition(sdlWindow_, &left, &top);
  Display* display = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(display, nullptr);
  std::uint32_t rows[4] = {};
  const int probes[4] = {44, 45, 674, 675};
  ASSERT_TRUE(tickUntil([&] {
    for (int i = 0; i < 4; ++i) {
      XImage* shot = XGetImage(display, DefaultRootWindow(display), left + 560, top + probes[i], 1,
                               1, AllPlanes, ZPixmap);
      if (shot == nullptr) return false;
      rows[i] = static_cast<std::uint32_t>(XGetPixel(shot, 0, 0)) & 0xFFFFFF;
      XDestroyImage(shot);
    }
    return rows[1] == 0xC08040;
  }));
  XCloseDisplay(display);
  EXPECT_EQ(rows[0], 0u);
  EXPECT_EQ(rows[2], 0xC08040u);
  EXPECT_EQ(rows[3], 0u);
}

TEST_F(WindowTest, F11TwiceReturnsToTheSavedSizeAndAResizeBurstSendsOneFrameSize) {
  ASSERT_TRUE(tickUntil([&] { return frameSizes_.size() == 1; }));
  pushKey(SDL_SCANCODE_F11, true);
  pushKey(SDL_SCANCODE_F11, false);
  ASSERT_TRUE(tickUntil([&] { return clientSize() == std::make_pair(1920, 1080); }));
  EXPECT_TRUE(window_->fullScreen());
  pushKey(SDL_SCANCODE_F11, true);
  pushKey(SDL_SCANCODE_F11, false);
  ASSERT_TRUE(tickUntil([&] { return clientSize() == std::make_pair(1120, 720); }));
  EXPECT_FALSE(window_->fullScreen());
  for (const NativeInput& input : inputs_) EXPECT_NE(input.type, kInputKey);  // F11 stays here

  // A burst of sizes, each reaching the window as a resize: after it settles, one
  // FrameSize with the last size (the full-screen round trip counts as a burst of its own).
  const std::size_t before = frameSizes_.size();
  for (int i = 1; i <= 5; ++i) {
    SDL_SetWindowSize(sdlWindow_, 800 + 10 * i, 600);
    ASSERT_TRUE(tickUntil([&] { return clientSize().first == 800 + 10 * i; }));
  }
  ASSERT_TRUE(tickUntil([&] { return frameSizes_.size() > before; }));
  EXPECT_EQ(frameSizes_.back(), std::make_pair(850u, 600u));
  // Nothing more follows.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  tickUntil([&] { return std::chrono::steady_clock::now() > settle; });
  EXPECT_EQ(frameSizes_.size(), before + 1);
}

TEST_F(WindowTest, AltShiftF12AndTheCloseButtonEndTheSession) {
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
  pushKey(SDL_SCANCODE_F12, true);
  pushKey(SDL_SCANCODE_F12, false);
  ASSERT_TRUE(tickUntil([&] { return inputs_.size() == 2; }));
  EXPECT_EQ(inputs_[0].keyCode, 0x6F);

  pushKey(SDL_SCANCODE_LALT, true);
  pushKey(SDL_SCANCODE_LSHIFT, true);
  pushKey(SDL_SCANCODE_F12, true);
  ASSERT_TRUE(tickUntil([&] { return disconnects_ == 1; }));
  EXPECT_EQ(hostEnabled_, std::vector<bool>{false});
  EXPECT_EQ(inputs_.size(), 4u);  // Alt and Shift; not F12

  pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  ASSERT_TRUE(tickUntil([&] { return disconnects_ == 2; }));
  EXPECT_NE(SDL_GetWindowFlags(sdlWindow_) & SDL_WINDOW_HIDDEN, 0u);
  EXPECT_GE(inputResets_, 2);
}

// Real pointer and key events from the X server (XTest through xdotool), as a user's.
TEST_F(WindowTest, PointerAndKeysBecomeInputEventsOnTheImage) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  int left = 0, top = 0;
  SDL_GetWindowPosition(sdlWindow_, &left, &top);
  const auto xdotool = [&](const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  };
  // Without a window manager nobody gives the window the focus: the test does, as a
  // window manager would on a click.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(sdlWindow_, &info));
  xdotool("windowfocus --sync " + std::to_string(info.info.x11.window));
  // The image fills rows 45 to 674 of the 1120 x 720 client area. The pointer starts at
  // the centre of the screen, where the window is centred too: it moves away first.
  xdotool("mousemove " + std::to_string(left + 100) + " " + std::to_string(top + 100));
  xdotool("mousemove " + std::to_string(left + 560) + " " + std::to_string(top + 360));
  // Each move is sent, the last one at the image position of the pointer.
  ASSERT_TRUE(tickUntil([&] { return !inputs_.empty() && inputs_.back().x == 560.0 / 1119; }));
  for (const NativeInput& move : inputs_) EXPECT_EQ(move.type, kInputMove);
  EXPECT_DOUBLE_EQ(inputs_.back().y, 315.0 / 629);

  // A double click: down(1), up(1), down(2), up(2).
  inputs_.clear();
  xdotool("click --repeat 2 --delay 80 1");
  ASSERT_TRUE(tickUntil([&] { return inputs_.size() >= 4; }));
  std::vector<std::pair<int, bool>> clicks;
  for (const NativeInput& e : inputs_) {
    ASSERT_EQ(e.type, kInputButton);
    EXPECT_EQ(e.button, kButtonLeft);
    clicks.emplace_back(e.clickCount, e.down);
  }
  EXPECT_EQ(clicks,
            (std::vector<std::pair<int, bool>>{{1, true}, {1, false}, {2, true}, {2, false}}));

  // One wheel notch away from the user: 40 scroll units.
  inputs_.clear();
  xdotool("click 4");
  ASSERT_TRUE(tickUntil([&] { return !inputs_.empty(); }));
  EXPECT_EQ(inputs_[0].type, kInputScroll);
  EXPECT_EQ(inputs_[0].scrollY, 40);

  // A click on the black bar above the image sends nothing; a key does.
  inputs_.clear();
  xdotool("mousemove " + std::to_string(left + 560) + " " + std::to_string(top + 20) +
          " click 3 key F12");
  ASSERT_TRUE(tickUntil([&] { return inputs_.size() >= 2; }));
  for (const NativeInput& e : inputs_) EXPECT_EQ(e.type, kInputKey);
  EXPECT_EQ(inputs_[0].keyCode, 0x6F);
  EXPECT_TRUE(inputs_[0].down);
}

TEST_F(WindowTest, TheHostsCursorShapeIsThePointersOverTheWindow) {
  auto cursor = std::make_shared<CursorImage>();
  cursor->width = 24;
  cursor->height = 20;
  cursor->pixels.assign(24 * 20 * 4, 0xFF);  // opaque white
  cursor->hotspotX = 5;
  cursor->hotspotY = 7;
  status_.cursor = cursor;
  int left = 0, top = 0;
  SDL_GetWindowPosition(sdlWindow_, &left, &top);
  Display* display = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(display, nullptr);
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, left + 300, top + 300);
  XSync(display, False);
  XFixesCursorImage* shown = nullptr;
  ASSERT_TRUE(tickUntil([&] {
    if (shown != nullptr) XFree(shown);
    shown = XFixesGetCursorImage(display);
    return shown != nullptr && shown->width == 24;
  }));
  EXPECT_EQ(shown->height, 20);
  EXPECT_EQ(shown->xhot, 5);
  EXPECT_EQ(shown->yhot, 7);
  EXPECT_EQ(shown->pixels[0] & 0xFFFFFFFF, 0xFFFFFFFFu);
  XFree(shown);
  XCloseDisplay(display);
}

TEST_F(WindowTest, ALostRenderDeviceIsRecreatedWithANewBanner) {
  ASSERT_TRUE(tickUntil([&] { return !logs_.linesContaining("Viewer renderer: SDL2").empty(); }));
  SDL_Event event{};
  event.type = SDL_RENDER_DEVICE_RESET;
  SDL_PushEvent(&event);
  ASSERT_TRUE(
      tickUntil([&] { return logs_.linesContaining("Viewer renderer: SDL2").size() == 2; }));
  EXPECT_EQ(
      logs_.linesContaining("Viewer DirectX device lost; recreating: render device reset").size(),
      1u);
  // The software warning is given once per window, not per device.
  EXPECT_EQ(logs_.linesContaining("no hardware GPU found").size(), 1u);
  const BgraImage drawn = window_->capture();
  ASSERT_EQ(drawn.width, 1120u);
  EXPECT_EQ(pixelAt(drawn, 560, 360), 0xC08040u);
}

}  // namespace
}  // namespace lumaro::remote
