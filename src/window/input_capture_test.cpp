#include "window/input_capture.h"

#include <gtest/gtest.h>

namespace lumaro::remote {
namespace {

// USB HID usage ids (SDL scancodes) of the keys used below.
constexpr std::uint32_t kA = 0x04, kF12 = 0x45, kLeftShift = 0xE1, kLeftAlt = 0xE2,
                        kRightCtrl = 0xE4, kPrintScreen = 0x46, kMenu = 0x65;

TEST(InputCaptureTest, KeysCarryTheirKeyCodeAndTheModifiersHeldAfterTheChange) {
  InputCapture capture;
  struct Step {
    std::uint32_t usage;
    bool down;
    bool caps;
    std::optional<std::pair<std::uint16_t, std::uint64_t>> expected;  // key code, flags
  };
  const Step steps[] = {
      {kLeftShift, true, false, std::pair{0x38, kModifierShift}},
      {kRightCtrl, true, false, std::pair{0x3E, kModifierShift | kModifierControl}},
      {kA, true, true, std::pair{0x00, kModifierShift | kModifierControl | kModifierCapsLock}},
      {kRightCtrl, false, false, std::pair{0x3E, kModifierShift}},
      {kLeftShift, false, false, std::pair{0x38, 0}},
      // Keys outside the table are never sent.
      {kPrintScreen, true, false, std::nullopt},
      {kMenu, true, false, std::nullopt},
      {kF12, true, false, std::pair{0x6F, 0}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "usage " << step.usage << " down " << step.down);
    const auto event = capture.key(step.usage, step.down, false, step.caps);
    ASSERT_EQ(event.has_value(), step.expected.has_value());
    if (!event) continue;
    EXPECT_EQ(event->type, kInputKey);
    EXPECT_EQ(event->keyCode, step.expected->first);
    EXPECT_EQ(event->flags, step.expected->second);
    EXPECT_EQ(event->down, step.down);
  }
}

TEST(InputCaptureTest, ShiftAndAltMustBothBeHeldForTheDisconnectKey) {
  InputCapture capture;
  capture.key(kLeftShift, true, false, false);
  EXPECT_FALSE(capture.shiftAndAltHeld());
  capture.key(kLeftAlt, true, false, false);
  EXPECT_TRUE(capture.shiftAndAltHeld());
  capture.release();
  EXPECT_FALSE(capture.shiftAndAltHeld());
  // After the release a repeat of a key still held down is not sent; a new press is.
  EXPECT_FALSE(capture.key(kA, true, true, false));
  EXPECT_TRUE(capture.key(kA, true, false, false));
  EXPECT_TRUE(capture.key(kA, true, true, false));
}

TEST(InputCaptureTest, ButtonsAndMovesThroughTheLetterbox) {
  // A 1000 x 500 image area at (100, 50).
  const LetterboxRect rect{100, 50, 1100, 550};
  InputCapture capture;
  // Moves and presses in the bar send nothing; a release without a press neither.
  EXPECT_FALSE(capture.mouseMove(rect, 50, 300));
  EXPECT_FALSE(capture.mouseButton(rect, 0, true, 1, 50, 300));
  EXPECT_FALSE(capture.mouseButton(rect, 0, false, 1, 600, 300));
  EXPECT_FALSE(capture.anyButtonHeld());

  // A drag that ends outside: moves and the release clamp to the edge.
  auto down = capture.mouseButton(rect, 1, true, 1, 100, 50);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->type, kInputButton);
  EXPECT_EQ(down->button, 1);
  EXPECT_EQ(down->clickCount, 1);
  EXPECT_TRUE(down->down);
  EXPECT_EQ(down->x, 0.0);
  EXPECT_EQ(down->y, 0.0);
  const auto move = capture.mouseMove(rect, 5000, 300);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->type, kInputMove);
  EXPECT_EQ(move->x, 1.0);
  const auto up = capture.mouseButton(rect, 1, false, 1, 1200, -40);
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->down);
  EXPECT_EQ(up->x, 1.0);
  EXPECT_EQ(up->y, 0.0);
  EXPECT_FALSE(capture.anyButtonHeld());
  EXPECT_FALSE(capture.mouseMove(rect, 5000, 300));  // no button held: no clamping
}

TEST(InputCaptureTest, EverySecondPressOfASeriesIsADoubleClick) {
  const LetterboxRect rect{0, 0, 100, 100};
  InputCapture capture;
  std::vector<std::pair<int, bool>> seen;  // clickCount, down
  for (int clicks = 1; clicks <= 3; ++clicks) {
    for (bool down : {true, false}) {
      const auto event = capture.mouseButton(rect, 0, down, clicks, 10, 10);
      ASSERT_TRUE(event);
      seen.emplace_back(event->clickCount, event->down);
    }
  }
  const std::vector<std::pair<int, bool>> expected{{1, true},  {1, false}, {2, true},
                                                   {2, false}, {1, true},  {1, false}};
  EXPECT_EQ(seen, expected);
}

TEST(InputCaptureTest, WheelSendsOneUnitPerThreeAndKeepsTheRest) {
  InputCapture capture;
  auto events = capture.wheel(0, 120);  // one notch away from the user
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, kInputScroll);
  EXPECT_EQ(events[0].scrollY, 40);
  EXPECT_EQ(events[0].scrollX, 0);

  // Five deltas of 1: one unit after the third, 2 kept.
  std::vector<int> sent;
  for (int i = 0; i < 5; ++i) {
    for (const auto& e : capture.wheel(0, 1)) sent.push_back(i * 100 + e.scrollY);
  }
  EXPECT_EQ(sent, std::vector<int>{201});
  capture.release();  // forgets the remainder of 2
  EXPECT_TRUE(capture.wheel(0, 1).empty());

  // The horizontal amount is negated; negative amounts truncate toward zero.
  events = capture.wheel(-7, 0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].scrollX, 2);
  EXPECT_EQ(events[0].scrollY, 0);
  events = capture.wheel(-2, 0);  // -1 kept + -2
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].scrollX, 1);
}

}  // namespace
}  // namespace lumaro::remote
