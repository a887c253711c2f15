// The window's rules over a scripted window system and renderer; the SDL layer itself is
// tested on a real X server in linux/.
#include "window/viewer_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "base/manual_clock.h"
#include "testing/log_line_collector.h"

namespace lumaro::remote {
namespace {

// Nanoseconds in a millisecond of the manual clock.
constexpr std::int64_t kMs = 1'000'000;
// USB HID usage ids as the window receives them.
constexpr std::uint32_t kUsageA = 0x04, kUsageF11 = 0x44, kUsageF12 = 0x45, kUsageLeftShift = 0xE1,
                        kUsageLeftAlt = 0xE2;

// What the scripted window system and renderer saw and will answer; owned by the test.
struct Script {
  std::vector<WindowEvent> events;
  std::pair<int, int> client{1120, 720};
  bool minimized = false;
  bool focused = true;
  // Starts hidden so the tests can see the interactive constructor call show().
  bool hidden = true;
  // Each setFullScreen argument, in call order.
  std::vector<bool> fullScreenCalls;
  bool keyboardGrab = false;
  bool mouseCapture = false;
  int presents = 0;
  // How many upcoming present calls throw instead of presenting; each throw uses one up.
  int failuresToRaise = 0;
  std::vector<std::string> lostReasons;
  std::vector<std::uint32_t> cursors;  // widths of the cursors set
};

class ScriptedRenderer final : public ViewerRenderer {
 public:
  explicit ScriptedRenderer(Script& script) : script_(script) {}
  // A throw does not count as a present; while minimized the call counts but returns false, as a
  // renderer with nothing to present.
  bool present(const Image&) override {
    if (script_.failuresToRaise > 0) {
      --script_.failuresToRaise;
      throw std::runtime_error("Draw Viewer GPU frame failed (SDL: lost)");
    }
    ++script_.presents;
    return !script_.minimized;
  }
  BgraImage readBack(const Image&) override { return {}; }
  void noteDeviceLoss(std::string reason) override { script_.lostReasons.push_back(reason); }
  std::uint64_t uploadCount() const override { return 0; }

 private:
  Script& script_;
};

class ScriptedWindow final : public NativeWindow {
 public:
  explicit ScriptedWindow(Script& script) : script_(script) {}
  void show() override { script_.hidden = false; }
  void hide() override { script_.hidden = true; }
  // Returns and clears the queue, so each update sees only the events added since the previous
  // one.
  std::vector<WindowEvent> pollEvents() override { return std::exchange(script_.events, {}); }
  std::optional<std::pair<int, int>> clientSize() const override { return script_.client; }
  std::pair<int, int> outerSize() const override { return script_.client; }
  bool minimized() const override { return script_.minimized; }
  bool focused() const override { return script_.focused; }
  // Does nothing: focus changes here only through scripted FocusGained and FocusLost events.
  void takeFocus() override {}
  void setFullScreen(bool on) override { script_.fullScreenCalls.push_back(on); }
  void setKeyboardGrab(bool on) override { script_.keyboardGrab = on; }
  void setMouseCapture(bool on) override { script_.mouseCapture = on; }
  bool capsLockOn() const override { return false; }
  // Records the width and always accepts, so the window's own validation alone decides what
  // reaches it.
  bool setCursor(const CursorImage& image) override {
    script_.cursors.push_back(image.width);
    return true;
  }
  // The renderer shares the script, so its presents and failures are visible to the tests.
  std::unique_ptr<ViewerRenderer> createRenderer(std::shared_ptr<BufferedLogger>) override {
    return std::make_unique<ScriptedRenderer>(script_);
  }

 private:
  Script& script_;
};

class ViewerWindowTest : public ::testing::Test {
 protected:
  ViewerWindowTest() {
    // The default status is a streaming Viewer session with serial 7, FrameSize support, control
    // granted and a 16x9 image with matching pixels; the window is interactive, so it is shown and
    // starts focused.
    ViewerWindow::Calls calls;
    // Always reports the size as sent.
    calls.sendFrameSize = [this](std::uint32_t w, std::uint32_t h, std::uint64_t serial) {
      frameSizes.emplace_back(w, h, serial);
      return true;
    };
    calls.sendInput = [this](const NativeInput& e) { inputs.push_back(e); };
    calls.sendInputReset = [this] { ++inputResets; };
    calls.setHostEnabled = [this](bool on) { hostEnabledCalls.push_back(on); };
    calls.disconnect = [this] { ++disconnects; };
    window = std::make_unique<ViewerWindow>(calls, logs.logger,
                                            std::make_unique<ScriptedWindow>(script), true, clock);
    status.streaming = true;
    status.role = SessionRole::Viewer;
    status.sessionSerial = 7;
    status.frameSizeSupported = true;
    status.canControl = true;
    auto image = std::make_shared<BgraImage>();
    image->width = 16;
    image->height = 9;
    image->pixels.resize(16 * 9 * 4);
    status.latestImage = image;
  }

  // Ticks every 10 ms of the fake clock for the given time.
  void tickFor(std::int64_t durationNs) {
    const std::int64_t end = clock->nowNs() + durationNs;
    // One update per 10 ms step, the first at the current time: 300 ms gives 30 updates and leaves
    // the clock 300 ms later.
    for (; clock->nowNs() < end; clock->advance(std::chrono::milliseconds(10))) {
      window->update(status);
    }
  }
  void key(std::uint32_t usage, bool down, bool repeat = false) {
    WindowEvent event;
    event.type = WindowEvent::Type::Key;
    event.usage = usage;
    event.down = down;
    event.repeat = repeat;
    script.events.push_back(event);
  }
  void event(WindowEvent::Type type) {
    WindowEvent e;
    e.type = type;
    script.events.push_back(e);
  }

  testing::LogLineCollector logs;
  Script script;
  const std::shared_ptr<base::ManualClock> clock =
      std::make_shared<base::ManualClock>(base::Clock::TimePoint(std::chrono::seconds(1)));
  ServiceStatus status;
  std::unique_ptr<ViewerWindow> window;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> frameSizes;
  std::vector<NativeInput> inputs;
  int inputResets = 0;
  std::vector<bool> hostEnabledCalls;
  int disconnects = 0;
};

TEST_F(ViewerWindowTest, AResizeBurstGivesOneFrameSizeAndANewSessionHearsItAgain) {
  EXPECT_FALSE(script.hidden);
  tickFor(300 * kMs);
  ASSERT_EQ(frameSizes.size(), 1u);
  // The initial client size is reported once for serial 7 within the first 300 ms.
  EXPECT_EQ(frameSizes[0], std::make_tuple(1120u, 720u, 7u));

  // Resizes 50 ms apart send nothing in between; only the last size, 907x607, is sent once things
  // settle.
  for (int i = 0; i < 8; ++i) {
    script.client = {900 + i, 600 + i};
    event(WindowEvent::Type::Resized);
    tickFor(50 * kMs);
  }
  tickFor(300 * kMs);
  ASSERT_EQ(frameSizes.size(), 2u);
  EXPECT_EQ(frameSizes[1], std::make_tuple(907u, 607u, 7u));

  // Minimised: nothing, and a pending one is dropped.
  script.client = {800, 500};
  event(WindowEvent::Type::Resized);
  tickFor(50 * kMs);
  // The 800x500 resize is still pending when the minimize arrives, so it is dropped.
  script.minimized = true;
  event(WindowEvent::Type::Minimized);
  tickFor(300 * kMs);
  EXPECT_EQ(frameSizes.size(), 2u);
  script.minimized = false;
  // Restoring schedules a new report of the current 800x500.
  event(WindowEvent::Type::Restored);
  tickFor(300 * kMs);
  ASSERT_EQ(frameSizes.size(), 3u);

  // A new serial alone resends the unchanged size.
  status.sessionSerial = 8;
  tickFor(300 * kMs);
  ASSERT_EQ(frameSizes.size(), 4u);
  EXPECT_EQ(frameSizes[3], std::make_tuple(800u, 500u, 8u));

  // A Host without FrameSize support never hears one.
  status.sessionSerial = 9;
  // Without support the stream identity is 0, even under a new serial.
  status.frameSizeSupported = false;
  tickFor(300 * kMs);
  EXPECT_EQ(frameSizes.size(), 4u);
}

TEST_F(ViewerWindowTest, F11TogglesOncePerPressAndIsNeverSent) {
  tickFor(10 * kMs);
  key(kUsageF11, true);
  // The auto-repeat and the key-up do not toggle again.
  key(kUsageF11, true, true);  // held down: auto-repeat
  key(kUsageF11, false);
  tickFor(10 * kMs);
  EXPECT_EQ(script.fullScreenCalls, std::vector<bool>{true});
  EXPECT_TRUE(window->fullScreen());
  key(kUsageF11, true);
  key(kUsageF11, false);
  tickFor(10 * kMs);
  EXPECT_EQ(script.fullScreenCalls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(window->fullScreen());
  // F11 never produced an input event.
  EXPECT_TRUE(inputs.empty());
}

TEST_F(ViewerWindowTest, AltShiftF12TurnsHostModeOffAndDisconnectsButF12AloneIsSent) {
  tickFor(10 * kMs);
  key(kUsageF12, true);
  key(kUsageF12, false);
  tickFor(10 * kMs);
  // F12 alone travels both ways: down and up.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].keyCode, 0x6F);
  EXPECT_TRUE(inputs[0].down);
  EXPECT_EQ(disconnects, 0);

  inputs.clear();
  key(kUsageLeftAlt, true);
  key(kUsageLeftShift, true);
  // Alt and Shift down are sent; F12's down and repeat are swallowed, Host mode goes off once and
  // input is reset once.
  key(kUsageF12, true);
  key(kUsageF12, true, true);
  tickFor(10 * kMs);
  EXPECT_EQ(inputs.size(), 2u);  // the two modifiers only
  EXPECT_EQ(hostEnabledCalls, std::vector<bool>{false});
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(inputResets, 1);
}

TEST_F(ViewerWindowTest, KeysTravelOnlyWithControlAndFocusAndTheGrabFollows) {
  tickFor(10 * kMs);
  // Control, focus and a visible window together turn the grab on by the first tick.
  EXPECT_TRUE(script.keyboardGrab);
  key(kUsageA, true);
  tickFor(10 * kMs);
  EXPECT_EQ(inputs.size(), 1u);

  // Focus lost: input released, no grab, keys stay local.
  event(WindowEvent::Type::FocusLost);
  // This key-up comes after focus is lost, so it stays local.
  key(kUsageA, false);
  tickFor(10 * kMs);
  EXPECT_EQ(inputResets, 1);
  EXPECT_FALSE(script.keyboardGrab);
  EXPECT_EQ(inputs.size(), 1u);

  event(WindowEvent::Type::FocusGained);
  tickFor(10 * kMs);
  EXPECT_TRUE(script.keyboardGrab);
  // Control withdrawn: released once, keys no longer sent.
  status.canControl = false;
  // Three ticks without control, yet one more reset in total.
  tickFor(30 * kMs);
  EXPECT_EQ(inputResets, 2);
  EXPECT_FALSE(script.keyboardGrab);
  key(kUsageA, true);
  tickFor(10 * kMs);
  EXPECT_EQ(inputs.size(), 1u);
}

TEST_F(ViewerWindowTest, TheCloseButtonHidesAndDisconnects) {
  tickFor(10 * kMs);
  event(WindowEvent::Type::Close);
  // The close arrives on the second tick, long before any size could be sent, and the hidden
  // window reports none afterwards.
  tickFor(300 * kMs);
  EXPECT_TRUE(script.hidden);
  EXPECT_TRUE(window->hidden());
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(inputResets, 1);
  EXPECT_FALSE(script.keyboardGrab);
  EXPECT_EQ(frameSizes.size(), 0u);  // the hidden window sends no size
}

TEST_F(ViewerWindowTest, ThreeRenderFailuresInARowEndTheSessionWithOneLogLine) {
  // Two throws: the first logs, the second is silent, and a streak of 2 stays below 3; the third
  // tick presents and ends the streak.
  script.failuresToRaise = 2;
  tickFor(20 * kMs);
  EXPECT_EQ(disconnects, 0);
  tickFor(10 * kMs);  // presents again: the streak is over
  EXPECT_EQ(script.presents, 1);
  EXPECT_EQ(logs.linesContaining("Viewer DirectX rendering failed (no GDI fallback): ").size(), 1u);

  script.failuresToRaise = 5;
  // A copy is a new object, so it needs a paint; the first three throws end the session and the
  // hidden window leaves the last two unused.
  status.latestImage = std::make_shared<BgraImage>(*status.latestImage);  // needs a paint
  tickFor(50 * kMs);
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(script.hidden);
  EXPECT_EQ(inputResets, 1);
  // Two streaks, one line each; the hidden window stops painting.
  EXPECT_EQ(logs.linesContaining("Draw Viewer GPU frame failed (SDL: lost)").size(), 2u);
  EXPECT_EQ(script.failuresToRaise, 2);
}

TEST_F(ViewerWindowTest, PaintsOncePerNewImageAndAfterExposure) {
  // needsPaint_ starts true, so the first tick presents; the same image on later ticks does not.
  tickFor(50 * kMs);
  EXPECT_EQ(script.presents, 1);
  // Exposure forces exactly one repaint.
  event(WindowEvent::Type::Exposed);
  tickFor(10 * kMs);
  EXPECT_EQ(script.presents, 2);
  status.latestImage = std::make_shared<BgraImage>(*status.latestImage);
  tickFor(50 * kMs);
  EXPECT_EQ(script.presents, 3);
  // Minimised: the renderer presents nothing, so the window keeps asking.
  script.minimized = true;
  event(WindowEvent::Type::Minimized);
  tickFor(30 * kMs);
  EXPECT_EQ(script.presents, 6);
  // A lost device is handed to the renderer.
  script.minimized = false;
  // The renderer exists by now, so the reason reaches it.
  WindowEvent lost;
  lost.type = WindowEvent::Type::RendererLost;
  lost.reason = "render device reset";
  script.events.push_back(lost);
  tickFor(10 * kMs);
  EXPECT_EQ(script.lostReasons, std::vector<std::string>{"render device reset"});
}

TEST_F(ViewerWindowTest, EachNewCursorShapeIsSetOnceAndAnInvalidOneNever) {
  // A square cursor with a correctly sized pixel buffer, so only size and hot spot vary.
  const auto cursor = [](std::uint32_t size, std::int32_t hotspot) {
    auto c = std::make_shared<CursorImage>();
    c->width = c->height = size;
    c->pixels.resize(static_cast<std::size_t>(size) * size * 4);
    c->hotspotX = c->hotspotY = hotspot;
    return c;
  };
  // Each shape is held for three ticks, yet the valid 32 and 24 are set once each; the hot spot at
  // 16 and the width of 600 are refused.
  status.cursor = cursor(32, 4);
  tickFor(30 * kMs);
  status.cursor = cursor(16, 16);  // hot spot outside the image
  tickFor(30 * kMs);
  status.cursor = cursor(600, 0);  // above the size limit
  tickFor(30 * kMs);
  status.cursor = cursor(24, 23);
  tickFor(30 * kMs);
  EXPECT_EQ(script.cursors, (std::vector<std::uint32_t>{32, 24}));
}

}  // namespace
}  // namespace lumaro::remote
