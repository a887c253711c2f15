/*
 * Checks ViewerWindowStats against collected log lines: timestamps are offsets from a creation
 * time T, images are told apart by their pts, and messages() reduces each line to its bracketed
 * category, level and text so the expected strings compare exactly. The cases cover the 5-second
 * boundary and each interval's figures, an interval restarted with no logger, one warning per
 * changed stall count, and how NaN, negative or infinite durations and a restarted decoded count
 * are reported.
 */
#include "window/viewer_window_stats.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "testing/log_line_collector.h"

namespace lumaro::remote {
namespace {

// Nanoseconds in a millisecond, matching the clock values tick takes.
constexpr std::int64_t kMs = 1'000'000;
// A nonzero creation time, so the 5-second interval is shown to run from it and not from zero.
constexpr std::int64_t T = 7'000 * kMs;  // the window's creation time

// A 2x2 image without pixels is enough: the statistics only use its identity and ptsNs.
std::shared_ptr<const BgraImage> image(std::uint64_t ptsNs) {
  auto made = std::make_shared<BgraImage>();
  made->width = 2;
  made->height = 2;
  made->ptsNs = ptsNs;
  return made;
}

// The message part of each collected line that contains `text`, with its
// category and level: "[ImageStream] [info] Viewer progress: ...".
std::vector<std::string> messages(testing::LogLineCollector& log, const std::string& text) {
  std::vector<std::string> found;
  for (std::string line : log.linesContaining(text)) {
    // Whatever the logger writes before the first bracket is cut off.
    const auto start = line.find('[');
    // The newline is removed before cutting, so the expected strings need none.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    found.push_back(line.substr(start));
  }
  return found;
}

TEST(ViewerWindowStatsTest, ProgressLineEveryFiveSecondsWithTheIntervalsFigures) {
  testing::LogLineCollector log;
  ViewerWindowStats stats("opengl", T);
  const auto first = image(111);
  const auto second = image(222);
  // Counted: 2 ms and then 4 ms; the repeated image and the null one are not, so the interval
  // holds 2 frames, 6 ms total, 4 ms maximum.
  stats.recordPaint(first, 2.0);
  stats.recordPaint(first, 9.0);  // the same image again is not a painted frame
  stats.recordPaint(second, 4.0);
  stats.recordPaint(nullptr, 8.0);

  PresentationStatus status{300, 333'000'000, 2, 0, 222};
  // 4.999 s after creation is below 5 s, so no line yet.
  stats.tick(status, false, T + 4'999 * kMs, log.logger.get());
  EXPECT_TRUE(messages(log, "Viewer progress").empty());

  // Exactly 5 s reports: 2 frames / 5 s = 0.4 fps, 6 / 2 = 3 ms average, and 300 - 0 = 300 decoded
  // since the last report.
  stats.tick(status, false, T + 5'000 * kMs, log.logger.get());
  status = PresentationStatus{450, 999'000'000, 0, 0, 0};
  // 10 s later with no paints: 0 fps, 0 / max(0, 1) = 0 ms average, 450 - 300 = 150 decoded, and
  // paintedPtsNs stays 222 because the last painted image is kept across intervals.
  stats.tick(status, true, T + 15'000 * kMs, log.logger.get());

  const std::vector<std::string> expected = {
      "[ImageStream] [info] Viewer progress: renderer=opengl decoded=300 decodedSinceReport=300 "
      "paintedFps=0.400000 queued=2 decodedPtsNs=333000000 paintedPtsNs=222 "
      "paintAvgMs=3.000000 paintMaxMs=4.000000 minimized=no",
      "[ImageStream] [info] Viewer progress: renderer=opengl decoded=450 decodedSinceReport=150 "
      "paintedFps=0.000000 queued=0 decodedPtsNs=999000000 paintedPtsNs=222 "
      "paintAvgMs=0.000000 paintMaxMs=0.000000 minimized=yes",
  };
  EXPECT_EQ(messages(log, "Viewer progress"), expected);
}

TEST(ViewerWindowStatsTest, WithoutALoggerTheIntervalStillRestarts) {
  testing::LogLineCollector log;
  ViewerWindowStats stats("sw", T);
  stats.recordPaint(image(1), 50.0);
  // With a null logger this still restarts the interval at 5 s, takes 100 as the decoded base and
  // takes over stall count 1.
  stats.tick(PresentationStatus{100, 0, 0, 1, 0}, false, T + 5'000 * kMs, nullptr);
  stats.recordPaint(image(2), 1.5);
  // The stall count was taken over without a line, so only the progress line follows.
  stats.tick(PresentationStatus{160, 0, 0, 1, 0}, false, T + 11'000 * kMs, log.logger.get());
  const std::vector<std::string> expected = {
      "[ImageStream] [info] Viewer progress: renderer=sw decoded=160 decodedSinceReport=60 "
      "paintedFps=0.166667 queued=0 decodedPtsNs=0 paintedPtsNs=2 paintAvgMs=1.500000 "
      "paintMaxMs=1.500000 minimized=no"};
  EXPECT_EQ(messages(log, "Viewer progress"), expected);
  EXPECT_TRUE(messages(log, "Presentation stall").empty());
}

TEST(ViewerWindowStatsTest, EachNewStallCountIsReportedOnce) {
  testing::LogLineCollector log;
  ViewerWindowStats stats("sw", T);
  // Ticks 1 ms apart, so no progress line: 0 equals the starting count, then each change (to 1, to
  // 3, back to 0) logs once with that tick's image pts.
  const std::uint64_t stallCounts[] = {0, 1, 1, 3, 3, 0};
  const std::uint64_t imagePts[] = {5, 777, 778, 0, 0, 9};
  for (std::size_t i = 0; i < std::size(stallCounts); ++i) {
    stats.tick(PresentationStatus{0, 0, 0, stallCounts[i], imagePts[i]}, false,
               T + static_cast<std::int64_t>(i) * kMs, log.logger.get());
  }
  const std::vector<std::string> expected = {
      "[ImageStream] [warning] Presentation stall recovered from decoded frame: count=1 ptsNs=777",
      "[ImageStream] [warning] Presentation stall recovered from decoded frame: count=3 ptsNs=0",
      // A new session's queue starts counting again from 0.
      "[ImageStream] [warning] Presentation stall recovered from decoded frame: count=0 ptsNs=9",
  };
  EXPECT_EQ(messages(log, "Presentation stall"), expected);
}

TEST(ViewerWindowStatsTest, ImplausibleFiguresStayReadable) {
  testing::LogLineCollector log;
  ViewerWindowStats stats("sw", T);
  // NaN, -3.0 and infinity each count as a painted frame of 0 ms: 3 / 5 s = 0.6 fps.
  stats.recordPaint(image(1), std::numeric_limits<double>::quiet_NaN());
  stats.recordPaint(image(2), -3.0);
  stats.recordPaint(image(3), std::numeric_limits<double>::infinity());
  stats.tick(PresentationStatus{500, 0, 0, 0, 0}, false, T + 5'000 * kMs, log.logger.get());
  // The decoded count restarted below the last report: it is reported as is.
  stats.tick(PresentationStatus{20, 0, 0, 0, 0}, false, T + 10'000 * kMs, log.logger.get());
  const auto lines = messages(log, "Viewer progress");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" paintedFps=0.600000 "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" paintAvgMs=0.000000 paintMaxMs=0.000000 "), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" decoded=20 decodedSinceReport=20 "), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace lumaro::remote
