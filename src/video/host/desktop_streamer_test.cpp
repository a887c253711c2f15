// The streaming loop's own logic (pacing, presentation times, the first-picture
// time-out, bitrate adaptation, stops) with every platform piece replaced: a
// clock that only moves when a fake step spends time, a scripted capture, an
// encoder that records what it is given and a channel that records what it
// sends. The Xvfb integration test runs the same loop with the real pieces.
#include "video/host/desktop_streamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing/error_of.h"
#include "testing/log_line_collector.h"

namespace lumaro::remote {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using TimePoint = base::Clock::TimePoint;

constexpr std::int64_t kInterval = 16'666'666;
constexpr std::int64_t kMs = 1'000'000;
// The fake clock's start (FakeClock::kStart) in steady-clock nanoseconds: the picture times
// are capture times on the device's steady clock.
constexpr std::int64_t kStartNs = 1000 * 1'000 * kMs;

// Time moves only when the loop sleeps or a fake step spends it.
class FakeClock final : public base::Clock {
 public:
  TimePoint now() const override { return current; }
  void sleepUntil(TimePoint deadline, const std::stop_token& stop) override {
    sleeps.push_back(sinceStart(deadline));
    if (onSleep) onSleep();
    if (stop.stop_requested()) return;
    current = std::max(current, deadline);
  }
  void spend(nanoseconds d) { current += d; }
  std::int64_t sinceStart(TimePoint t) const { return (t - kStart).count(); }

  static constexpr TimePoint kStart = TimePoint(std::chrono::seconds(1000));
  TimePoint current = kStart;
  std::vector<std::int64_t> sleeps;  // deadlines in ns since kStart
  std::function<void()> onSleep;
};

// Everything the fakes do is scripted here and everything they see is recorded
// here; the fakes themselves are owned and destroyed by the loop.
struct Rig {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::stop_source stop;
  testing::LogLineCollector log;
  VideoSize desktop{64, 48};

  // Capture: call n (from 0) returns a new picture after newPictureAfter(n) of its
  // wait, or nothing after the whole wait.
  std::function<std::optional<nanoseconds>(std::size_t call)> newPictureAfter =
      [](std::size_t call) -> std::optional<milliseconds> {
    if (call == 0) return milliseconds(0);
    return std::nullopt;
  };
  milliseconds longestWait = DesktopCapture::kMaxWait;  // a wait this capture spends at most
  std::vector<milliseconds> captureWaits;
  std::function<void(std::size_t call)> onAcquire;

  // Encoder.
  std::function<nanoseconds(std::size_t unit)> encodeTime = [](std::size_t) {
    return nanoseconds(2 * kMs);
  };
  std::function<void(std::size_t unit)> onEncode;
  bool acceptBitrate = true;
  std::vector<std::int64_t> encodedPts;
  std::vector<std::uint8_t> encodedLuma;  // first luma byte of each encoded picture
  std::vector<std::uint32_t> bitrateRequests;

  // Channel.
  std::function<nanoseconds(std::size_t unit)> sendTime = [](std::size_t) {
    return nanoseconds(1 * kMs);
  };
  std::function<void(std::size_t unit)> onSend;
  bool accepted = false;
  bool closed = false;
  std::vector<std::int64_t> sentPts;
  std::vector<std::int64_t> sendEnds;  // ns since start

  std::int64_t now() const { return clock->sinceStart(clock->current); }
};

class FakeCapture final : public DesktopCapture {
 public:
  explicit FakeCapture(Rig& rig) : rig_(rig) {}
  VideoSize desktopSize() const override { return rig_.desktop; }
  std::optional<DesktopFrame> acquire(std::stop_token stop, milliseconds maxWait) override {
    const std::size_t call = calls_++;
    const milliseconds wait = std::clamp(maxWait, milliseconds(0), rig_.longestWait);
    rig_.captureWaits.push_back(wait);
    if (rig_.onAcquire) rig_.onAcquire(call);
    if (stop.stop_requested()) {
      rig_.clock->spend(wait / 2);  // the wait ends early, with nothing
      return std::nullopt;
    }
    const std::optional<nanoseconds> after = rig_.newPictureAfter(call);
    if (!after || *after > wait) {
      rig_.clock->spend(wait);
      return std::nullopt;
    }
    rig_.clock->spend(*after);
    // Each new picture a different grey, so a repeat is told from a new picture.
    // Lent like the platform's: the bytes of the last picture are overwritten
    // two pictures later.
    const auto grey = static_cast<std::uint8_t>(40 + 10 * (pictures_ % 16));
    std::vector<std::uint8_t>& pixels = lent_[pictures_++ % 2];
    pixels.assign(std::size_t{rig_.desktop.width} * rig_.desktop.height * 4, grey);
    return DesktopFrame{rig_.desktop.width, rig_.desktop.height,
                        std::size_t{rig_.desktop.width} * 4, pixels};
  }

 private:
  Rig& rig_;
  std::size_t calls_ = 0;
  std::size_t pictures_ = 0;
  std::vector<std::uint8_t> lent_[2];
};

class FakeEncoder final : public VideoEncoder {
 public:
  FakeEncoder(Rig& rig, VideoSize size) : rig_(rig) {
    info_.width = size.width;
    info_.height = size.height;
    info_.name = "fake";
    // Starts at the encoder's size, as the product's does.
    picture_.resize(std::size_t{size.width} * size.height * 3 / 2);
  }
  H264AccessUnit encode(std::span<const std::uint8_t> nv12, std::int64_t ptsNs,
                        std::stop_token stop) override {
    picture_.assign(nv12.begin(), nv12.end());
    return encodeInput(ptsNs, std::move(stop));
  }
  std::vector<std::uint8_t>& inputPicture() override { return picture_; }
  H264AccessUnit encodeInput(std::int64_t ptsNs, std::stop_token stop) override {
    // The product encoder's contract for a stopped or wrong-sized picture.
    const std::vector<std::uint8_t>& nv12 = picture_;
    if (nv12.size() != std::size_t{info_.width} * info_.height * 3 / 2 || stop.stop_requested()) {
      throw std::runtime_error("Invalid or cancelled NV12 input");
    }
    const std::size_t unit = rig_.encodedPts.size();
    rig_.encodedPts.push_back(ptsNs);
    rig_.encodedLuma.push_back(nv12[0]);
    if (rig_.onEncode) rig_.onEncode(unit);
    rig_.clock->spend(rig_.encodeTime(unit));
    H264AccessUnit out;
    out.bytes = {0, 0, 0, 1, 0x65};
    out.ptsNs = ptsNs;
    out.idr = unit == 0;
    out.hasPicture = true;
    return out;
  }
  const EncoderInfo& info() const override { return info_; }
  bool setBitrate(std::uint32_t bitsPerSecond) override {
    rig_.bitrateRequests.push_back(bitsPerSecond);
    if (!rig_.acceptBitrate) return false;
    info_.bitrate = bitsPerSecond;
    return true;
  }

 private:
  Rig& rig_;
  EncoderInfo info_;
  std::vector<std::uint8_t> picture_;
};

class FakeChannel final : public VideoStreamChannel {
 public:
  explicit FakeChannel(Rig& rig) : rig_(rig) {}
  void accept(const SessionSnapshot&, std::stop_token) override { rig_.accepted = true; }
  void sendAccessUnit(const H264AccessUnit& unit, std::stop_token stop) override {
    const std::size_t index = rig_.sentPts.size();
    if (rig_.onSend) rig_.onSend(index);
    // The product channel's answer to a stop during its wait.
    if (stop.stop_requested()) throw std::runtime_error("Video cancelled");
    rig_.clock->spend(rig_.sendTime(index));
    rig_.sentPts.push_back(unit.ptsNs);
    rig_.sendEnds.push_back(rig_.now());
  }
  bool close() override {
    const bool was = !rig_.closed;
    rig_.closed = true;
    return was;
  }
  NetworkKind networkKind() const override { return NetworkKind::Unknown; }
  std::uint32_t interfaceIndex() const override { return 7; }

 private:
  Rig& rig_;
};

StreamDesktopOptions optionsFor(Rig& rig, std::uint64_t maxFrames) {
  StreamDesktopOptions o;
  o.logger = rig.log.logger;
  o.rttProvider = [] { return 20.0; };
  o.maxFrames = maxFrames;
  o.openCapture = [&rig] { return std::make_unique<FakeCapture>(rig); };
  o.queryDisplay = [&rig] {
    return DisplayResolution{rig.desktop.width, rig.desktop.height, rig.desktop.width,
                             rig.desktop.height};
  };
  o.openEncoder = [&rig](VideoSize size, EncoderLog) {
    return std::make_unique<FakeEncoder>(rig, size);
  };
  o.clock = rig.clock;
  return o;
}

HostVideoStats run(Rig& rig, const StreamDesktopOptions& options) {
  FakeChannel channel(rig);
  return streamDesktop(channel, rig.stop.get_token(), options);
}

TEST(DesktopStreamerPacingTest, StaticScreenRepeatsThePictureEveryInterval) {
  Rig rig;
  const HostVideoStats stats = run(rig, optionsFor(rig, 6));

  EXPECT_TRUE(rig.accepted);
  EXPECT_TRUE(rig.closed);
  EXPECT_EQ(stats.frames, 6u);
  EXPECT_EQ(stats.width, 64u);
  EXPECT_EQ(stats.encoder.name, "fake");
  // The first capture returns at once; each later one waits for new content only
  // as long as the repeat can still leave in time (16.67 ms less the 3 ms the
  // last picture took after its capture, in whole milliseconds).
  const std::vector<milliseconds> waits = {milliseconds(16), milliseconds(13), milliseconds(13),
                                           milliseconds(13), milliseconds(13), milliseconds(13)};
  EXPECT_EQ(rig.captureWaits, waits);
  // The loop sleeps to deadlines exactly one interval apart.
  ASSERT_EQ(rig.clock->sleeps.size(), 6u);
  for (std::size_t i = 0; i < rig.clock->sleeps.size(); ++i) {
    EXPECT_EQ(rig.clock->sleeps[i], static_cast<std::int64_t>(i) * kInterval) << i;
  }
  // The same picture, encoded again each interval, stamped when its capture
  // returned and sent in order.
  ASSERT_EQ(rig.encodedPts.size(), 6u);
  EXPECT_EQ(rig.encodedPts[0], kStartNs);
  for (std::size_t i = 1; i < rig.encodedPts.size(); ++i) {
    EXPECT_EQ(rig.encodedPts[i] - kStartNs, static_cast<std::int64_t>(i) * kInterval + 13 * kMs)
        << i;
    EXPECT_EQ(rig.encodedLuma[i], rig.encodedLuma[0]) << i;
  }
  EXPECT_EQ(rig.sentPts, rig.encodedPts);
  EXPECT_EQ(rig.log
                .linesContaining("H264 capture selected: source=64x48 output=64x48 fps=60 "
                                 "interface=7 network=wireless")
                .size(),
            1u);
  EXPECT_EQ(rig.log.linesContaining("H264 desktop stream stopped; frames=6").size(), 1u);
}

TEST(DesktopStreamerPacingTest, PictureIsStampedWhenItsCaptureReturns) {
  struct Case {
    const char* name;
    milliseconds arrivesAfter;  // into the second capture's wait
  };
  const Case cases[] = {{"at once", milliseconds(0)},
                        {"mid-wait", milliseconds(7)},
                        {"at the end of the wait", milliseconds(13)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.newPictureAfter = [&c](std::size_t call) -> std::optional<milliseconds> {
      if (call == 0) return milliseconds(0);
      if (call == 1) return c.arrivesAfter;
      return std::nullopt;
    };
    run(rig, optionsFor(rig, 3));
    ASSERT_EQ(rig.encodedPts.size(), 3u);
    // The second picture's capture starts at the second deadline.
    EXPECT_EQ(rig.encodedPts[1] - kStartNs, kInterval + c.arrivesAfter.count() * kMs);
    EXPECT_NE(rig.encodedLuma[1], rig.encodedLuma[0]);  // a new picture
    EXPECT_EQ(rig.encodedLuma[2], rig.encodedLuma[1]);  // then repeated
  }
}

TEST(DesktopStreamerPacingTest, SlowPictureRestartsTheScheduleInsteadOfBursting) {
  Rig rig;
  rig.encodeTime = [](std::size_t unit) { return nanoseconds((unit == 1 ? 40 : 2) * kMs); };
  run(rig, optionsFor(rig, 5));
  ASSERT_EQ(rig.sendEnds.size(), 5u);
  ASSERT_EQ(rig.clock->sleeps.size(), 5u);
  EXPECT_EQ(rig.clock->sleeps[1], kInterval);
  // After the 40 ms encode the next deadline is that picture's send end, not
  // the two deadlines it missed; later ones follow one interval apart.
  EXPECT_EQ(rig.clock->sleeps[2], rig.sendEnds[1]);
  EXPECT_EQ(rig.clock->sleeps[3], rig.sendEnds[1] + kInterval);
  EXPECT_EQ(rig.clock->sleeps[4], rig.sendEnds[1] + 2 * kInterval);
}

// The screen changes at these times (ns since start): a capture returns the earliest
// change not yet taken as soon as its wait reaches it (at once when it is pending).
void changesAt(Rig& rig, std::vector<std::int64_t> times) {
  rig.newPictureAfter =
      [&rig, times, next = std::size_t{0}](std::size_t call) mutable -> std::optional<nanoseconds> {
    if (call == 0) return nanoseconds(0);
    if (next == times.size()) return std::nullopt;
    const std::int64_t now = rig.now();
    if (times[next] > now + nanoseconds(rig.captureWaits.back()).count()) return std::nullopt;
    return nanoseconds(std::max<std::int64_t>(0, times[next++] - now));
  };
}

// The Viewer's low-latency mode: a change that lands between two 60 Hz deadlines is
// captured when it lands, not at the next deadline; a second change right after it
// waits only for the 1/60 s spacing.
TEST(DesktopStreamerPacingTest, OnDamageAChangeLeavesWhenItLandsNotOnTheNextTick) {
  struct Case {
    const char* name;
    bool onDamage;
    std::int64_t firstPts;  // ns since start
    std::int64_t secondPts;
  };
  // The tick's capture windows: [33.3, 46.3] ms, then [50, 63] ms (deadlines are whole
  // intervals of 16666666 ns).
  const Case cases[] = {{"on the tick", false, 3 * kInterval, 4 * kInterval},
                        {"on damage", true, 47 * kMs, 47 * kMs + kInterval}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    changesAt(rig, {47 * kMs, 52 * kMs});
    StreamDesktopOptions options = optionsFor(rig, 0);
    options.captureOnDamage = c.onDamage;
    rig.onSend = [&rig](std::size_t) {
      if (rig.now() > 80 * kMs) rig.stop.request_stop();
    };
    run(rig, options);
    std::vector<std::int64_t> changed;  // the PTS of each new picture after the first
    for (std::size_t i = 1; i < rig.encodedPts.size(); ++i) {
      if (rig.encodedLuma[i] != rig.encodedLuma[i - 1])
        changed.push_back(rig.encodedPts[i] - kStartNs);
    }
    EXPECT_EQ(changed, (std::vector<std::int64_t>{c.firstPts, c.secondPts}));
  }
}

// On damage the pictures still keep 1/60 s apart when the screen never rests, and a
// still screen is sent again every 100 ms (to the next whole millisecond of waiting)
// instead of 60 times a second.
TEST(DesktopStreamerPacingTest, OnDamagePicturesKeepTheirSpacingAndAStillScreenRepeatsSlowly) {
  {
    SCOPED_TRACE("always changing");
    Rig rig;
    rig.newPictureAfter = [](std::size_t) { return nanoseconds(0); };
    StreamDesktopOptions options = optionsFor(rig, 30);
    options.captureOnDamage = true;
    run(rig, options);
    ASSERT_EQ(rig.encodedPts.size(), 30u);
    for (std::size_t i = 1; i < rig.encodedPts.size(); ++i) {
      EXPECT_EQ(rig.encodedPts[i] - rig.encodedPts[i - 1], kInterval) << i;
    }
  }
  {
    SCOPED_TRACE("still");
    Rig rig;
    StreamDesktopOptions options = optionsFor(rig, 5);
    options.captureOnDamage = true;
    run(rig, options);
    ASSERT_EQ(rig.encodedPts.size(), 5u);
    for (std::size_t i = 1; i < rig.encodedPts.size(); ++i) {
      const std::int64_t gap = rig.encodedPts[i] - rig.encodedPts[i - 1];
      EXPECT_GE(gap, 100 * kMs) << i;
      EXPECT_LT(gap, 101 * kMs) << i;
      EXPECT_EQ(rig.encodedLuma[i], rig.encodedLuma[0]) << i;
    }
    // Waiting for a change never spins: every wait but the last before a repeat is a
    // whole capture wait, and none is zero.
    for (const milliseconds wait : rig.captureWaits) EXPECT_GT(wait.count(), 0);
  }
}

TEST(DesktopStreamerFirstFrameTest, NoPictureWithinTenSecondsFails) {
  struct Case {
    const char* name;
    std::optional<std::size_t> pictureAtCall;  // each capture spends 10 ms
    std::string error;
    std::size_t captures;
  };
  // 1000 empty captures take exactly 10 s, which is not yet more than 10 s.
  const Case cases[] = {
      {"never", std::nullopt, "No desktop frame within 10 seconds", 1001},
      {"at exactly 10 s", 1000, "(no error)", 1001 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.newPictureAfter = [&c](std::size_t call) -> std::optional<milliseconds> {
      if (c.pictureAtCall && call == *c.pictureAtCall) return milliseconds(0);
      return std::nullopt;
    };
    rig.longestWait = milliseconds(10);  // keeps the arithmetic exact
    EXPECT_EQ(testing::errorOf([&] { run(rig, optionsFor(rig, 3)); }), c.error);
    EXPECT_EQ(rig.captureWaits.size(), c.captures);
    EXPECT_TRUE(rig.closed);
    if (!c.pictureAtCall) {
      EXPECT_TRUE(rig.encodedPts.empty());
      EXPECT_EQ(rig.now(), 10'010 * kMs);
      EXPECT_EQ(rig.log.linesContaining("[ImageStream] [error] No desktop frame within 10 seconds")
                    .size(),
                1u);
    }
  }
}

TEST(DesktopStreamerStartTest, DisplayThatDisagreesWithTheCaptureFails) {
  Rig rig;
  StreamDesktopOptions options = optionsFor(rig, 3);
  options.queryDisplay = [] { return DisplayResolution{80, 48, 80, 48}; };
  EXPECT_EQ(testing::errorOf([&] { run(rig, options); }),
            "Display geometry changed before encoding");
  EXPECT_TRUE(rig.closed);
  EXPECT_TRUE(rig.encodedPts.empty());
  EXPECT_EQ(
      rig.log.linesContaining("[ImageStream] [error] Display geometry changed before encoding")
          .size(),
      1u);
}

TEST(DesktopStreamerBitrateTest, AdaptsOncePerSecondFromTheTimings) {
  struct Case {
    const char* name;
    std::optional<double> rttMs;  // nullopt: no provider
    std::int64_t sendMs;
    bool acceptBitrate;
    std::uint64_t frames;
    std::vector<std::uint32_t> requests;  // setBitrate calls in order
    std::size_t warnings;
  };
  const Case cases[] = {
      // Good seconds (the first evaluation at the first picture, then each
      // evaluation at least 1000 ms later): the fourth raises the rate by 10 %.
      {"good", 20.0, 1, true, 240, {6'600'000}, 0},
      // A send over 80 ms is bad: -20 % at the first picture and again a
      // second later (each picture here takes 93 ms), never below 3 Mbit/s.
      {"slow send", 20.0, 90, true, 40, {4'800'000, 3'840'000, 3'072'000, 3'000'000}, 0},
      // Without a provider 100 ms is assumed: neither good nor bad.
      {"no provider", std::nullopt, 1, true, 400, {}, 0},
      {"round trip between the bands", 120.0, 1, true, 400, {}, 0},
      // A refusing encoder is asked again on every later picture (the
      // controller keeps its target), but warned about once.
      {"refused", 20.0, 90, false, 5, {4'800'000, 4'800'000, 4'800'000, 4'800'000, 4'800'000}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.acceptBitrate = c.acceptBitrate;
    rig.sendTime = [&c](std::size_t) { return nanoseconds(c.sendMs * kMs); };
    StreamDesktopOptions options = optionsFor(rig, c.frames);
    options.rttProvider = {};
    if (c.rttMs) options.rttProvider = [rtt = *c.rttMs] { return rtt; };
    const HostVideoStats stats = run(rig, options);
    EXPECT_EQ(stats.frames, c.frames);
    EXPECT_EQ(rig.bitrateRequests, c.requests);
    EXPECT_EQ(stats.encoder.bitrate,
              c.acceptBitrate && !c.requests.empty() ? c.requests.back() : 6'000'000u);
    EXPECT_EQ(rig.log
                  .linesContaining("[ImageStream] [warning] H264 MFT rejected live bitrate "
                                   "update; retaining current bitrate")
                  .size(),
              c.warnings);
  }
}

TEST(DesktopStreamerStopTest, StopAnywhereEndsTheRunWithStatistics) {
  enum class Where { Sleep, CaptureWait, Encode, EncodeCheck, Send };
  struct Case {
    const char* name;
    Where where;
  };
  const Case cases[] = {
      {"during the sleep", Where::Sleep},
      {"during the capture wait", Where::CaptureWait},
      {"during the encode", Where::Encode},
      {"just before the encoder checks it", Where::EncodeCheck},
      {"during the send", Where::Send},
  };
  // Two pictures go out; the stop lands while the third is under way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto stopNow = [&rig] { rig.stop.request_stop(); };
    std::size_t sleeps = 0;
    switch (c.where) {
      case Where::Sleep:
        rig.clock->onSleep = [&] {
          if (++sleeps == 3) stopNow();
        };
        break;
      case Where::CaptureWait:
        rig.onAcquire = [&](std::size_t call) {
          if (call == 2) stopNow();
        };
        break;
      case Where::Encode:
        rig.onEncode = [&](std::size_t unit) {
          if (unit == 2) stopNow();
        };
        break;
      case Where::EncodeCheck:
        break;  // the encoder below
      case Where::Send:
        rig.onSend = [&](std::size_t unit) {
          if (unit == 2) stopNow();
        };
        break;
    }
    StreamDesktopOptions options = optionsFor(rig, 0);
    if (c.where == Where::EncodeCheck) {
      // Wraps the encoder so that the stop arrives between the loop's check
      // and the encoder's own.
      options.openEncoder = [&rig, stopNow](VideoSize size, EncoderLog) {
        struct StopFirst final : VideoEncoder {
          StopFirst(Rig& r, VideoSize s, std::function<void()> stop)
              : inner(r, s), requestStop(std::move(stop)) {}
          H264AccessUnit encode(std::span<const std::uint8_t> nv12, std::int64_t ptsNs,
                                std::stop_token token) override {
            if (++calls == 3) requestStop();
            return inner.encode(nv12, ptsNs, std::move(token));
          }
          std::vector<std::uint8_t>& inputPicture() override { return inner.inputPicture(); }
          H264AccessUnit encodeInput(std::int64_t ptsNs, std::stop_token token) override {
            if (++calls == 3) requestStop();
            return inner.encodeInput(ptsNs, std::move(token));
          }
          const EncoderInfo& info() const override { return inner.info(); }
          bool setBitrate(std::uint32_t b) override { return inner.setBitrate(b); }
          FakeEncoder inner;
          std::function<void()> requestStop;
          int calls = 0;
        };
        return std::make_unique<StopFirst>(rig, size, stopNow);
      };
    }
    std::optional<HostVideoStats> stats;
    const std::string error = testing::errorOf([&] { stats = run(rig, options); });
    if (!stats) {
      ADD_FAILURE() << "raised: " << error;
      continue;
    }
    EXPECT_TRUE(rig.stop.stop_requested());
    EXPECT_EQ(stats->frames, 2u);
    EXPECT_EQ(rig.sentPts.size(), 2u);
    EXPECT_TRUE(rig.closed);
    EXPECT_EQ(rig.log.linesContaining("[ImageStream] [info] H264 desktop stream stopped; frames=2")
                  .size(),
              1u);
    EXPECT_TRUE(rig.log.linesContaining("Invalid or cancelled NV12 input").empty());
    EXPECT_TRUE(rig.log.linesContaining("[ImageStream] [error]").empty());
  }
}

}  // namespace
}  // namespace lumaro::remote
