/*
 * Drives CursorPoll with a scripted capture. It checks step by step which captures yield a
 * payload, and that each payload parses and decodes back to the captured image.
 */
#include "input/cursor_poll.h"

#include <gtest/gtest.h>

#include <deque>

#include "input/cursor_png.h"

namespace lumaro::remote {
namespace {

// Hands out a scripted sequence of captures.
class ScriptedCapture final : public CursorCapture {
 public:
  // Keeps a reference to the caller's deque, so the script must outlive the poll. Each capture
  // call consumes one entry, so the script needs one entry per poll.
  explicit ScriptedCapture(std::deque<std::optional<CursorImage>>& script) : script_(script) {}
  std::optional<CursorImage> capture() override {
    auto next = script_.front();
    script_.pop_front();
    return next;
  }

 private:
  std::deque<std::optional<CursorImage>>& script_;
};

CursorImage solid(std::uint32_t size, std::uint8_t value, std::int32_t hotspot = 0) {
  // Every byte, alpha included, gets the same value, so 0xFF gives a fully opaque white square.
  return CursorImage{size, size, std::vector<std::uint8_t>(size * size * 4, value), hotspot,
                     hotspot};
}

TEST(CursorPoll, SendsTheFirstShapeAndThenOnlyChanges) {
  const CursorImage arrow = solid(16, 0xFF);
  const CursorImage moved = solid(16, 0xFF, 3);  // same pixels, other hot spot
  const CursorImage hidden{1, 1, {0, 0, 0, 0}, 0, 0};
  struct Step {
    const char* name;
    std::optional<CursorImage> captured;
    std::optional<CursorImage> sent;
  };
  // "still unchanged" after the unreadable step shows a failed read does not reset the memory.
  // "shown again" goes out because the last payload sent was the hidden one.
  const Step steps[] = {
      {"first capture always goes", arrow, arrow},
      {"unchanged", arrow, std::nullopt},
      {"unreadable keeps the last", std::nullopt, std::nullopt},
      {"still unchanged", arrow, std::nullopt},
      {"hot spot moved", moved, moved},
      {"hidden once", hidden, hidden},
      {"still hidden", hidden, std::nullopt},
      {"shown again", moved, moved},
  };
  std::deque<std::optional<CursorImage>> script;
  for (const Step& step : steps) script.push_back(step.captured);
  CursorPoll poll(std::make_unique<ScriptedCapture>(script));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const auto payload = poll.poll();
    ASSERT_EQ(payload.has_value(), step.sent.has_value());
    if (!payload) continue;
    wire::CursorShapePacket shape;
    std::string error;
    ASSERT_TRUE(wire::parseCursorShape(*payload, shape, error)) << error;
    // Decoding is exact here because the logical size equals the PNG size.
    EXPECT_EQ(decodeCursorShape(shape), *step.sent);
  }
}

}  // namespace
}  // namespace lumaro::remote
