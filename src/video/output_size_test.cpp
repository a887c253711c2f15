/*
 * Table tests for the H.264 size rule and for selectOutputSize. They cover the choice between
 * Viewer and Host, scaling of the Host's points to pixels, the unwired pixel budget, and the error
 * text raised for sizes that fail the rule.
 */
#include "video/output_size.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace lumaro::remote {
namespace {

// The pixel limit bites before the 8192 side limit: 8192x1012 and 4096x2024 are 8,290,304 pixels
// each, while 8192x1014 and 4096x2026 exceed 8,294,400.
TEST(IsValidH264Size, AppliesEvenRangeAndPixelLimits) {
  struct Case {
    std::uint32_t w, h;
    bool valid;
  } const cases[] = {
      {2, 2, true},        {1920, 1080, true}, {3840, 2160, true}, {8192, 1012, true},
      {8192, 1014, false},  // 8,306,688 pixels
      {3, 2, false},       {2, 3, false},      {0, 0, false},      {8194, 2, false},
      {2, 8194, false},    {8192, 2, true},    {4096, 2024, true}, {4096, 2026, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(isValidH264Size(c.w, c.h), c.valid);
  }
}

DisplayResolution display(std::uint32_t pw, std::uint32_t ph, std::uint32_t nw, std::uint32_t nh) {
  return {pw, ph, nw, nh};
}

// Viewer sizes carry zero pixels because selectOutputSize reads only the Viewer's point size. In
// the 125 percent case the Viewer's 1920x1080 points map to 1920*2560/2048 = 2400 by
// 1080*1440/1152 = 1350 Host pixels.
TEST(SelectOutputSize, FollowsViewerSizeScaleAndNetworkBudget) {
  struct Case {
    const char* name;
    DisplayResolution host, viewer;
    bool wired;
    VideoSize expected;
  } const cases[] = {
      {"viewer smaller",
       display(1920, 1080, 1920, 1080),
       display(1280, 720, 0, 0),
       true,
       {1280, 720}},
      {"host at 125 percent",
       display(2048, 1152, 2560, 1440),
       display(1920, 1080, 0, 0),
       true,
       {2400, 1350}},
      {"no viewer, not wired",
       display(2560, 1440, 3840, 2160),
       display(0, 0, 0, 0),
       false,
       {2698, 1516}},
      {"equal areas, viewer squarer",
       display(1600, 900, 1600, 900),
       display(1200, 1200, 0, 0),
       true,
       {1200, 674}},  // e = 0.75 on both axes; 675 becomes even
      {"equal to host keeps host",
       display(1920, 1080, 1920, 1080),
       display(1920, 1080, 0, 0),
       true,
       {1920, 1080}},
      {"viewer larger",
       display(1920, 1080, 1920, 1080),
       display(3840, 2160, 0, 0),
       true,
       {1920, 1080}},
      {"odd floor becomes even",
       display(1366, 768, 1366, 768),
       display(1365, 767, 0, 0),
       true,
       {1364, 766}},
      {"host points unusable uses viewer as pixels",
       display(0, 0, 1920, 1080),
       display(1280, 720, 0, 0),
       true,
       {1280, 720}},
      {"not wired under budget unchanged",
       display(1280, 720, 1280, 720),
       display(0, 0, 0, 0),
       false,
       {1280, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selectOutputSize(c.host, c.viewer, c.wired), c.expected);
  }
}

// 5K at 200 percent maps to 5120x2880, within each side limit but 14,745,600 pixels, and it is not
// shrunk further. The other two cases produce zeros.
TEST(SelectOutputSize, RaisesTheH264MessageWhenTheResultFailsTheRule) {
  struct Case {
    const char* name;
    DisplayResolution host, viewer;
    bool wired;
  } const cases[] = {
      {"5K at 200 percent, wired", display(2560, 1440, 5120, 2880), display(5120, 2880, 0, 0),
       true},
      {"nothing usable", display(0, 0, 0, 0), display(0, 0, 0, 0), true},
      {"host pixels unusable", display(1920, 1080, 1, 1080), display(1280, 720, 0, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A call that does not throw is reported by ADD_FAILURE. An exception that is not a
    // runtime_error escapes the catch and fails the test.
    try {
      selectOutputSize(c.host, c.viewer, c.wired);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), kH264SizeMessage);
    }
  }
}

}  // namespace
}  // namespace lumaro::remote
