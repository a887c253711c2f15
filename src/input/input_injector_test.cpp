/*
 * Exercises InputInjector against a recording sink. It covers epoch gating, the batch each event
 * type produces, scroll clamping and signs, what releaseAll, authorize, revoke and destruction
 * release, sink refusals, and a random flood checked against a simulated platform. The fixture
 * declares the recorder before the injector. The recorder is therefore built first and destroyed
 * last, so it is still alive when the injector's destructor sends its release batch.
 */
#include "input/input_injector.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumaro::remote {
namespace {

using Batch = std::vector<InjectionStep>;

// Records every batch the injector hands to its sink; can be told to refuse.
struct RecordingSink {
  std::vector<Batch> batches;
  bool refuse = false;

  // The lambda captures this, so the RecordingSink must outlive any injector it feeds and must
  // stay where it is.
  InjectionSink sink() {
    return [this](std::span<const InjectionStep> steps) {
      // The throw comes before recording, so a refused batch never appears in batches.
      if (refuse) throw std::runtime_error("refused");
      // Each batch is copied into its own vector, so later comparisons do not depend on the span's
      // storage.
      batches.emplace_back(steps.begin(), steps.end());
    };
  }
};

// An arbitrary nonzero epoch; kEpoch + 1 and kEpoch + 7 stand for other sessions.
constexpr std::uint64_t kEpoch = 0x1234567890ABCDEFu;

NativeInput move(double x, double y, std::uint64_t epoch = kEpoch) {
  return withEpoch(moveInput(x, y), epoch);
}
NativeInput button(std::uint8_t index, bool down, std::uint64_t epoch = kEpoch) {
  return withEpoch(buttonInput(0.5, 0.25, index, down), epoch);
}
NativeInput key(std::uint16_t keyCode, bool down, std::uint64_t epoch = kEpoch) {
  return withEpoch(keyInput(keyCode, down), epoch);
}
NativeInput scroll(std::int32_t x, std::int32_t y) { return withEpoch(scrollInput(x, y), kEpoch); }

InjectionStep moveStep(std::int32_t x, std::int32_t y) {
  return {InjectionKind::Move, 0, false, x, y};
}
InjectionStep buttonStep(std::uint16_t index, bool down) {
  return {InjectionKind::Button, index, down, 0, 0};
}
InjectionStep keyStep(std::uint16_t scan, bool down) {
  return {InjectionKind::Key, scan, down, 0, 0};
}
InjectionStep wheelStep(std::uint16_t axis, std::int32_t amount) {
  return {InjectionKind::Wheel, axis, false, 0, amount};
}

constexpr std::uint16_t kKeyA = 0x00;       // scan 0x01E
constexpr std::uint16_t kRightCtrl = 0x3E;  // scan 0x11D

class InputInjectorTest : public ::testing::Test {
 protected:
  RecordingSink recorder;
  InputInjector injector{recorder.sink()};
};

TEST_F(InputInjectorTest, InjectsNothingUntilAuthorisedAndOnlyForTheCurrentEpoch) {
  // Before authorize, both epoch 0 and the right epoch are refused.
  EXPECT_FALSE(injector.apply(key(kKeyA, true, 0)));
  EXPECT_FALSE(injector.apply(key(kKeyA, true, kEpoch)));
  injector.authorize(kEpoch);
  // Epoch 0 never matches, even while authorised.
  EXPECT_FALSE(injector.apply(key(kKeyA, true, 0)));
  EXPECT_FALSE(injector.apply(key(kKeyA, true, kEpoch + 1)));
  EXPECT_TRUE(recorder.batches.empty());

  // A new session's epoch: the previous one's events are stale, and what the previous
  // epoch held was released before the new one took effect.
  ASSERT_TRUE(injector.apply(key(kKeyA, true)));
  ASSERT_TRUE(injector.apply(button(kButtonRight, true)));
  // Cleared so that only the release batch from authorize is compared.
  recorder.batches.clear();
  injector.authorize(kEpoch + 7);
  // One batch: key-ups first (A's scan code 0x01E), then the right button, index 1.
  EXPECT_EQ(recorder.batches, (std::vector<Batch>{{keyStep(0x01E, false), buttonStep(1, false)}}));
  // The default epoch of these helpers is now stale.
  EXPECT_FALSE(injector.apply(move(0.5, 0.5)));
  EXPECT_TRUE(injector.apply(move(0.5, 0.5, kEpoch + 7)));

  injector.revoke();
  EXPECT_FALSE(injector.apply(move(0.5, 0.5, kEpoch + 7)));
  EXPECT_EQ(injector.epoch(), 0u);
}

TEST_F(InputInjectorTest, ZeroEpochIsRefusedAfterReleasing) {
  injector.authorize(kEpoch);
  ASSERT_TRUE(injector.apply(key(kRightCtrl, true)));
  recorder.batches.clear();
  try {
    // The release must be sent before the throw.
    injector.authorize(0);
    FAIL() << "authorize(0) returned";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "HID authorization requires nonzero epoch");
  }
  EXPECT_EQ(recorder.batches, (std::vector<Batch>{{keyStep(0x11D, false)}}));
  EXPECT_EQ(injector.epoch(), 0u);
  // After the refused authorisation the injector is unauthorised, so even epoch 0 is refused.
  EXPECT_FALSE(injector.apply(key(kKeyA, true, 0)));
}

// The cases run in order on one injector, so state carries over: left down and then up, Right Ctrl
// down, repeat and up. That is why both held sets are empty at the end.
TEST_F(InputInjectorTest, TurnsEventsIntoBatches) {
  injector.authorize(kEpoch);
  NativeInput unmapped = key(0x7F, true);
  NativeInput badButton = button(3, true);
  NativeInput unknownType = move(0, 0);
  unknownType.type = 4;
  NativeInput notANumber = move(std::numeric_limits<double>::quiet_NaN(), 2.0);
  struct Case {
    const char* name;
    NativeInput event;
    bool accepted;
    std::vector<Batch> batches;
  };
  const Case cases[] = {
      {"move to the corners", move(0.0, 1.0), true, {{moveStep(0, 65535)}}},
      {"move rounds to nearest", move(0.5, 1.0 / 65535 * 0.49), true, {{moveStep(32768, 0)}}},
      {"position clamped", notANumber, true, {{moveStep(0, 65535)}}},
      {"left down",
       button(kButtonLeft, true),
       true,
       {{moveStep(32768, 16384), buttonStep(0, true)}}},
      {"left up",
       button(kButtonLeft, false),
       true,
       {{moveStep(32768, 16384), buttonStep(0, false)}}},
      {"stray middle up moves only",
       button(kButtonMiddle, false),
       true,
       {{moveStep(32768, 16384)}}},
      {"button above 2", badButton, false, {}},
      {"key down by scan code", key(kRightCtrl, true), true, {{keyStep(0x11D, true)}}},
      {"key repeat", key(kRightCtrl, true), true, {{keyStep(0x11D, true)}}},
      {"key up", key(kRightCtrl, false), true, {{keyStep(0x11D, false)}}},
      {"stray key up injects nothing", key(kKeyA, false), true, {}},
      {"unmapped key code", unmapped, false, {}},
      {"unknown type", unknownType, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.batches.clear();
    EXPECT_EQ(injector.apply(c.event), c.accepted);
    EXPECT_EQ(recorder.batches, c.batches);
  }
  EXPECT_TRUE(injector.heldKeys().empty());
  EXPECT_TRUE(injector.heldButtons().empty());
}

TEST_F(InputInjectorTest, ScrollsInWheelDeltasWithClampAndSigns) {
  injector.authorize(kEpoch);
  struct Case {
    const char* name;
    std::int32_t x, y;
    std::vector<Batch> batches;
  };
  const Case cases[] = {
      {"one notch away", 0, 40, {{wheelStep(kWheelVertical, 120)}}},
      {"one unit toward", 0, -1, {{wheelStep(kWheelVertical, -3)}}},
      {"horizontal is negated", 2, 0, {{wheelStep(kWheelHorizontal, -6)}}},
      {"both axes, horizontal first",
       -40,
       1,
       {{wheelStep(kWheelHorizontal, 120), wheelStep(kWheelVertical, 3)}}},
      {"clamped to 400 units", 0, 1000, {{wheelStep(kWheelVertical, 1200)}}},
      {"clamped at the extremes",
       2147483647,
       -2147483647 - 1,
       {{wheelStep(kWheelHorizontal, -1200), wheelStep(kWheelVertical, -1200)}}},
      {"nothing to scroll", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.batches.clear();
    EXPECT_TRUE(injector.apply(scroll(c.x, c.y)));
    EXPECT_EQ(recorder.batches, c.batches);
  }
}

TEST_F(InputInjectorTest, ReleaseAllLetsGoOfExactlyWhatIsHeld) {
  injector.authorize(kEpoch);
  // Pressed out of scan order. Left Shift (0x38) is let go below, so three keys stay held; judging
  // by the expected batch, 0x3B maps to scan 0x01D.
  for (const std::uint16_t code : {std::uint16_t{0x3B}, kRightCtrl, kKeyA, std::uint16_t{0x38}}) {
    ASSERT_TRUE(injector.apply(key(code, true)));
  }
  ASSERT_TRUE(injector.apply(key(0x38, false)));  // Left Shift let go by the Viewer
  ASSERT_TRUE(injector.apply(button(kButtonMiddle, true)));
  ASSERT_TRUE(injector.apply(button(kButtonLeft, true)));
  recorder.batches.clear();

  injector.releaseAll();
  // Key-ups come in ascending scan order (0x01D, 0x01E, 0x11D) whatever the press order, then
  // buttons ascend, 0 then 2.
  EXPECT_EQ(recorder.batches, (std::vector<Batch>{{keyStep(0x01D, false), keyStep(0x01E, false),
                                                   keyStep(0x11D, false), buttonStep(0, false),
                                                   buttonStep(2, false)}}));
  recorder.batches.clear();
  injector.releaseAll();  // nothing left: nothing injected
  EXPECT_TRUE(recorder.batches.empty());
  EXPECT_EQ(injector.epoch(), kEpoch);  // a reset keeps the session's authorisation
}

TEST_F(InputInjectorTest, RefusalsPassThroughApplyButNotReleaseAll) {
  injector.authorize(kEpoch);
  ASSERT_TRUE(injector.apply(key(kKeyA, true)));
  recorder.refuse = true;
  // Right Ctrl is recorded as held before the sink throws, so releaseAll has two keys to release
  // and must swallow the refusal.
  EXPECT_THROW(injector.apply(key(kRightCtrl, true)), std::runtime_error);
  EXPECT_NO_THROW(injector.releaseAll());
  EXPECT_TRUE(injector.heldKeys().empty());
  recorder.refuse = false;
  recorder.batches.clear();
  // Both sets were cleared despite the refusal, so nothing is left to release.
  injector.releaseAll();
  EXPECT_TRUE(recorder.batches.empty());
}

TEST(InputInjector, DestructionReleasesWhatIsHeld) {
  RecordingSink recorder;
  {
    InputInjector injector(recorder.sink());
    injector.authorize(kEpoch);
    ASSERT_TRUE(injector.apply(key(kKeyA, true)));
    ASSERT_TRUE(injector.apply(button(kButtonRight, true)));
  }
  ASSERT_FALSE(recorder.batches.empty());
  // The destructor's release is the last batch the sink receives.
  EXPECT_EQ(recorder.batches.back(), (Batch{keyStep(0x01E, false), buttonStep(1, false)}));
}

// A flood of random events, most of them hostile (wrong epochs, unknown keys and
// buttons, releases of what was never pressed): the platform sees no release of
// anything not pressed, no button index above 2, no move off the range, and after a
// reset nothing is held.
TEST(InputInjector, FloodNeverLeavesAnythingHeldOrReleasesWhatWasNotPressed) {
  // Simulated platform state, keyed by step kind and code, holding whether each key or button is
  // down.
  std::map<std::pair<InjectionKind, std::uint16_t>, bool> platform;
  int stray = 0;
  int invalid = 0;
  InputInjector injector([&](std::span<const InjectionStep> steps) {
    for (const InjectionStep& step : steps) {
      if (step.kind == InjectionKind::Move) {
        if (step.x < 0 || step.x > 65535 || step.y < 0 || step.y > 65535) ++invalid;
        continue;
      }
      if (step.kind == InjectionKind::Wheel) continue;
      if (step.kind == InjectionKind::Button && step.code > 2) ++invalid;
      bool& pressed = platform[{step.kind, step.code}];
      // An up for something the platform does not show as down is a stray release.
      if (!step.down && !pressed) ++stray;
      pressed = step.down;
    }
  });
  injector.authorize(kEpoch);
  std::mt19937_64 random(13);
  // Half the entries are the current epoch; 0, kEpoch - 1 and ~kEpoch are all stale.
  const std::uint64_t epochs[] = {kEpoch, kEpoch, kEpoch, 0, kEpoch - 1, ~kEpoch};
  for (int i = 0; i < 100000; ++i) {
    NativeInput event;
    // Values 0 to 4; 4 is the type TurnsEventsIntoBatches expects to be refused.
    event.type = static_cast<std::int32_t>(random() % 5);
    event.epoch = epochs[random() % std::size(epochs)];
    // x ranges over [-0.5, 1.5], so clamping on both sides is exercised.
    event.x = static_cast<double>(random() % 2001) / 1000.0 - 0.5;
    event.y = static_cast<double>(random() % 1001) / 1000.0;
    // Codes 0 to 0x8F include codes with no key, such as 0x7F.
    event.keyCode = static_cast<std::uint16_t>(random() % 0x90);
    // Indexes 3 and 4 are above 2 and must never reach the platform.
    event.button = static_cast<std::uint8_t>(random() % 5);
    event.down = (random() & 1) != 0;
    // Full-range values exercise the scroll clamp.
    event.scrollX = static_cast<std::int32_t>(random());
    event.scrollY = static_cast<std::int32_t>(random() % 81) - 40;
    // The result is ignored; this sink never throws.
    injector.apply(event);
  }
  // After the final release, every key and button the platform saw pressed must be up again.
  injector.releaseAll();
  EXPECT_EQ(stray, 0);
  EXPECT_EQ(invalid, 0);
  for (const auto& [id, pressed] : platform) {
    EXPECT_FALSE(pressed) << "kind " << static_cast<int>(id.first) << " code " << id.second;
  }
}

}  // namespace
}  // namespace lumaro::remote
