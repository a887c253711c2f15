// Injection through XTest into a private Xvfb, seen by a real X client there: the keys
// by their keysyms, moves onto the output's corners, buttons, wheel notches with their
// remainders, and nothing left pressed after a reset or a session end.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/input_desktop.h"
#include "input/host_input.h"
#include "input/input_injector.h"
#include "input/key_table.h"
#include "testing/error_of.h"
#include "testing/x_input_recorder.h"
#include "testing/xvfb_fixture.h"

namespace lumaro::remote {
namespace {

using testing::XInputRecorder;
using testing::XvfbFixture;

constexpr std::uint64_t kEpoch = 77;

NativeInput move(double x, double y) { return withEpoch(moveInput(x, y), kEpoch); }
NativeInput button(std::uint8_t index, bool down, std::uint8_t clicks = 1) {
  return withEpoch(buttonInput(0.25, 0.5, index, down, clicks), kEpoch);
}
NativeInput key(std::uint16_t keyCode, bool down) {
  return withEpoch(keyInput(keyCode, down), kEpoch);
}
NativeInput scroll(std::int32_t x, std::int32_t y) { return withEpoch(scrollInput(x, y), kEpoch); }

// The server applies fake input from its input queue, shortly after the request: state
// queries poll until the expected state or a deadline.
template <typename Read, typename Value>
Value eventually(Read read, const Value& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  Value value = read();
  while (value != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    value = read();
  }
  return value;
}

class XTestInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xvfb_ = std::make_unique<XvfbFixture>(1280, 720);
    recorder_ = std::make_unique<XInputRecorder>();
    input_ = openHostInput();
    injector_ = std::make_unique<InputInjector>(
        [this](std::span<const InjectionStep> steps) { input_->inject(steps); });
    injector_->authorize(kEpoch);
  }

  void apply(const NativeInput& event) { ASSERT_TRUE(injector_->apply(event)); }

  std::unique_ptr<XvfbFixture> xvfb_;
  std::unique_ptr<XInputRecorder> recorder_;
  std::unique_ptr<HostInput> input_;
  std::unique_ptr<InputInjector> injector_;
};

TEST_F(XTestInjection, KeysArriveAsThePhysicalKeysOfTheTable) {
  struct Case {
    std::uint16_t keyCode;
    const char* keysym;
  };
  const Case cases[] = {
      {0x00, "a"},  {0x3E, "Control_R"}, {0x4C, "KP_Enter"}, {0x6F, "F12"},       {0x37, "Super_L"},
      {0x7E, "Up"}, {0x32, "grave"},     {0x0A, "less"},     {0x4B, "KP_Divide"}, {0x3D, "Alt_R"}};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    apply(key(c.keyCode, true));
    apply(key(c.keyCode, false));
    expected.push_back(std::string("press ") + c.keysym);
    expected.push_back(std::string("release ") + c.keysym);
  }
  EXPECT_EQ(recorder_->collectTexts(expected.size()), expected);

  // Every key of the table arrives as a key of its own that the keymap knows.
  for (const KeyEntry& entry : keyTable()) {
    apply(key(entry.keyCode, true));
    apply(key(entry.keyCode, false));
  }
  std::set<std::string> names;
  for (const auto& event : recorder_->collect(2 * keyTable().size())) {
    if (event.type == XInputRecorder::Event::Type::KeyDown) names.insert(event.keysym);
    EXPECT_EQ(event.keysym.find("keycode"), std::string::npos) << event.text();
  }
  EXPECT_EQ(names.size(), keyTable().size());
}

TEST_F(XTestInjection, PointerLandsOnTheOutputAndClicksAndScrolls) {
  struct Move {
    double x, y;
    std::pair<int, int> at;
  };
  const Move moves[] = {{0.0, 0.0, {0, 0}}, {1.0, 1.0, {1279, 719}}, {0.5, 0.25, {640, 180}}};
  for (const Move& m : moves) {
    apply(move(m.x, m.y));
    EXPECT_EQ(eventually([&] { return recorder_->pointer(); }, m.at), m.at);
  }
  recorder_->discard();

  // A double click as the Viewer sends it; one wheel notch each way; a vertical amount
  // below a notch waits for the next one.
  for (const NativeInput& event :
       {button(kButtonLeft, true), button(kButtonLeft, false), button(kButtonLeft, true, 2),
        button(kButtonLeft, false, 2), button(kButtonRight, true), button(kButtonRight, false),
        button(kButtonMiddle, true), button(kButtonMiddle, false)}) {
    apply(event);
  }
  apply(scroll(0, 40));
  apply(scroll(0, -20));
  apply(scroll(0, -20));
  apply(scroll(40, 0));
  apply(scroll(-20, 0));
  apply(scroll(-20, 0));
  const std::vector<std::string> expected{
      "press 1 at 320,360", "release 1 at 320,360", "press 1 at 320,360", "release 1 at 320,360",
      "press 3 at 320,360", "release 3 at 320,360", "press 2 at 320,360", "release 2 at 320,360",
      "press 4 at 320,360", "release 4 at 320,360", "press 5 at 320,360", "release 5 at 320,360",
      "press 6 at 320,360", "release 6 at 320,360", "press 7 at 320,360", "release 7 at 320,360"};
  EXPECT_EQ(recorder_->collectTexts(expected.size()), expected);
}

TEST_F(XTestInjection, NothingStaysPressedAfterAResetOrTheSessionEnd) {
  apply(key(0x38, true));  // Left Shift
  apply(key(0x3B, true));  // Left Ctrl
  apply(key(0x00, true));  // A
  apply(button(kButtonLeft, true));
  apply(button(kButtonMiddle, true));
  const auto keys = [&] { return recorder_->pressedKeys(); };
  const auto buttons = [&] { return recorder_->pressedButtons(); };
  const std::vector<std::string> noKeys;
  const std::vector<unsigned> noButtons;
  const std::vector<std::string> held{"Control_L", "a", "Shift_L"};
  EXPECT_EQ(eventually(keys, held), held);
  EXPECT_EQ(eventually(buttons, std::vector<unsigned>{1, 2}), (std::vector<unsigned>{1, 2}));

  injector_->releaseAll();
  EXPECT_EQ(eventually(keys, noKeys), noKeys);
  EXPECT_EQ(eventually(buttons, noButtons), noButtons);

  apply(key(0x3E, true));  // Right Ctrl
  apply(button(kButtonRight, true));
  EXPECT_EQ(eventually(buttons, std::vector<unsigned>{3}), std::vector<unsigned>{3});
  injector_.reset();  // the session's injector goes at its end
  EXPECT_EQ(eventually(keys, noKeys), noKeys);
  EXPECT_EQ(eventually(buttons, noButtons), noButtons);
}

// The Host session asks the input desktop before it injects; both follow the display.
// The screen saver is no lock: input still goes to the desktop.
TEST_F(XTestInjection, DesktopStateAndALostDisplay) {
  const auto desktop = openInputDesktop();
  EXPECT_TRUE(desktop->isDefault());
  xvfb_->setScreenSaverActive(true);
  EXPECT_TRUE(desktop->isDefault());
  xvfb_->setScreenSaverActive(false);
  EXPECT_TRUE(desktop->isDefault());

  recorder_.reset();
  xvfb_->killServer();
  EXPECT_FALSE(desktop->isDefault());
  EXPECT_EQ(testing::errorOf([&] { injector_->apply(key(0x00, true)); }), HostInput::kRefusedText);
  EXPECT_NO_THROW(injector_->releaseAll());
}

}  // namespace
}  // namespace lumaro::remote
