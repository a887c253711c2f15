#include "audio/viewer/audio_jitter_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "testing/error_of.h"

namespace lumaro::remote::platform::audio {
namespace {

using testing::errorOf;
using wire::AudioFramePacket;

constexpr std::uint64_t kPacketNs = 10'000'000;  // 480 frames
constexpr std::uint64_t kBasePts = 1'000'000'000;

// A stereo packet whose frame i carries the value firstValue + i in both channels, so
// the order and origin of every played frame can be checked.
AudioFramePacket packet(std::uint64_t sequence, std::uint64_t ptsNs, std::uint32_t frames = 480,
                        std::uint16_t firstValue = 1) {
  AudioFramePacket p{sequence, ptsNs, 48000, frames, 2, {}};
  p.samples.resize(std::size_t{frames} * 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::uint16_t>(firstValue + i);
    for (int c = 0; c < 2; ++c) {
      p.samples[i * 4 + c * 2] = static_cast<std::uint8_t>(v & 0xff);
      p.samples[i * 4 + c * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  return p;
}

std::uint16_t leftAt(const std::vector<std::uint8_t>& pcm, std::size_t frame) {
  return static_cast<std::uint16_t>(pcm[frame * 4] | (pcm[frame * 4 + 1] << 8));
}

// Pushes `count` consecutive 480-frame packets starting at sequence 1, all at time now.
void pushRun(AudioJitterQueue& queue, int count, std::int64_t now) {
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(queue.pushPacket(packet(i + 1, kBasePts + i * kPacketNs), now));
  }
}

TEST(AudioJitterQueueTest, StartupEndsAtSixtyMillisecondsOfAudioOrOfWaiting) {
  struct Case {
    const char* name;
    int packets;
    std::int64_t fillAt;  // ns after the first packet was queued
    std::uint64_t expectedFrames;
  };
  const Case cases[] = {
      {"six packets play at once", 6, 0, 480},
      {"five packets buffer before 60 ms", 5, 59'999'999, 0},
      {"five packets play at 60 ms", 5, 60'000'000, 480},
      {"one packet plays at 60 ms", 1, 60'000'000, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioJitterQueue queue;
    pushRun(queue, c.packets, 5'000);
    std::vector<std::uint8_t> out(480 * 4);
    EXPECT_EQ(queue.fillBuffer(out, 5'000 + c.fillAt), c.expectedFrames);
    EXPECT_EQ(queue.playing(), c.expectedFrames != 0 && c.packets > 1);
    if (c.expectedFrames != 0) {
      EXPECT_EQ(leftAt(out, 0), 1);
    }
  }
}

TEST(AudioJitterQueueTest, PlaysInOrderAcrossChunksAndLeavesTheRestSilent) {
  AudioJitterQueue queue;
  // Two 480-frame packets continuing each other's values, taken out in odd sizes.
  ASSERT_TRUE(queue.pushPacket(packet(1, kBasePts, 480, 1), 0));
  ASSERT_TRUE(queue.pushPacket(packet(2, kBasePts + kPacketNs, 480, 481), 0));
  std::vector<std::uint8_t> out(700 * 4);
  ASSERT_EQ(queue.fillBuffer(out, 60'000'000), 700u);
  for (std::size_t i = 0; i < 700; ++i) ASSERT_EQ(leftAt(out, i), i + 1) << i;
  EXPECT_EQ(queue.queuedFrames(), 260u);
  EXPECT_TRUE(queue.playing());

  // Once playing, it plays down to empty without buffering again; the rest stays zero.
  std::vector<std::uint8_t> rest(400 * 4, 0);
  ASSERT_EQ(queue.fillBuffer(rest, 60'000'001), 260u);
  EXPECT_EQ(leftAt(rest, 0), 701);
  EXPECT_EQ(leftAt(rest, 259), 960);
  for (std::size_t i = 260 * 4; i < rest.size(); ++i) ASSERT_EQ(rest[i], 0) << i;
  EXPECT_FALSE(queue.playing());
  EXPECT_EQ(queue.queuedFrames(), 0u);

  // Empty: nothing is written and the output stays silent.
  std::vector<std::uint8_t> silent(100 * 4, 0);
  EXPECT_EQ(queue.fillBuffer(silent, 70'000'000), 0u);
  EXPECT_EQ(silent, std::vector<std::uint8_t>(100 * 4, 0));
}

TEST(AudioJitterQueueTest, GapsInSequenceOrTimeResetTheQueue) {
  struct Case {
    const char* name;
    std::uint64_t sequence;
    std::uint64_t ptsNs;  // of the third packet; the first two end at kBasePts + 20 ms
    bool reset;
  };
  const std::uint64_t expected = kBasePts + 2 * kPacketNs;
  const Case cases[] = {
      {"continuous", 3, expected, false},
      {"sequence gap", 4, expected, true},
      {"forward jump of exactly 100 ms", 3, expected + 100'000'000, false},
      {"forward jump 1 ns beyond 100 ms", 3, expected + 100'000'001, true},
      {"small overlap stays continuous", 3, expected - 1, false},
      {"time going back before the last packet", 3, kBasePts + kPacketNs - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioJitterQueue queue;
    pushRun(queue, 2, 10);
    ASSERT_TRUE(queue.pushPacket(packet(c.sequence, c.ptsNs, 480, 1000), 10));
    EXPECT_EQ(queue.droppedPackets(), c.reset ? 1u : 0u);
    EXPECT_EQ(queue.queuedFrames(), c.reset ? 480u : 1440u);
    // After a reset the new packet starts its own buffering from its own time.
    std::vector<std::uint8_t> out(480 * 4);
    EXPECT_EQ(queue.fillBuffer(out, 10 + 59'999'999), 0u);
    EXPECT_EQ(queue.fillBuffer(out, 10 + 60'000'000), 480u);
    EXPECT_EQ(leftAt(out, 0), c.reset ? 1000 : 1);
  }
}

TEST(AudioJitterQueueTest, OlderOrRepeatedSequencesAreRefusedWithoutChange) {
  AudioJitterQueue queue;
  ASSERT_TRUE(queue.pushPacket(packet(1, kBasePts), 0));
  ASSERT_TRUE(queue.pushPacket(packet(2, kBasePts + kPacketNs), 0));
  ASSERT_TRUE(queue.pushPacket(packet(4, kBasePts + 3 * kPacketNs), 0));  // gap: reset
  EXPECT_FALSE(queue.pushPacket(packet(3, kBasePts + 2 * kPacketNs), 0));
  EXPECT_FALSE(queue.pushPacket(packet(4, kBasePts + 3 * kPacketNs), 0));
  EXPECT_EQ(queue.queuedFrames(), 480u);
  EXPECT_EQ(queue.droppedPackets(), 1u);
  // The refused packets did not move the expectation: 5 continues 4.
  ASSERT_TRUE(queue.pushPacket(packet(5, kBasePts + 4 * kPacketNs), 0));
  EXPECT_EQ(queue.droppedPackets(), 1u);
}

TEST(AudioJitterQueueTest, HoldsAtMostTwoHundredFiftyMilliseconds) {
  AudioJitterQueue queue;
  pushRun(queue, 25, 0);
  EXPECT_EQ(queue.queuedFrames(), 12000u);
  EXPECT_EQ(queue.droppedPackets(), 0u);
  // The 26th packet evicts the oldest one.
  ASSERT_TRUE(queue.pushPacket(packet(26, kBasePts + 25 * kPacketNs, 480, 9000), 0));
  EXPECT_EQ(queue.queuedFrames(), 12000u);
  EXPECT_EQ(queue.droppedPackets(), 1u);
  std::vector<std::uint8_t> out(480 * 4);
  ASSERT_EQ(queue.fillBuffer(out, 1), 480u);
  // Packet 2's frames (values 1..480 like every packet of the run) come first; the
  // evicted packet 1 is gone, which the count proves: 25 packets are left to play.
  std::uint64_t played = 480;
  std::vector<std::uint8_t> big(12000 * 4);
  played += queue.fillBuffer(big, 1);
  EXPECT_EQ(played, 12000u);
  EXPECT_EQ(leftAt(big, 11520 - 1), 9000 + 479);

  // A single packet longer than the cap keeps only its last 12000 frames.
  AudioJitterQueue single;
  ASSERT_TRUE(single.pushPacket(packet(1, kBasePts, 20000, 1), 0));
  EXPECT_EQ(single.queuedFrames(), 12000u);
  std::vector<std::uint8_t> all(20000 * 4);
  ASSERT_EQ(single.fillBuffer(all, 0), 12000u);
  EXPECT_EQ(leftAt(all, 0), 8001);
  EXPECT_EQ(leftAt(all, 11999), 20000);
}

TEST(AudioJitterQueueTest, ChunksOlderThanTwoHundredFiftyMillisecondsAreDropped) {
  struct Case {
    const char* name;
    std::int64_t age;
    std::uint64_t frames;
    std::uint64_t dropped;
  };
  const Case cases[] = {
      {"exactly 250 ms old is played", 250'000'000, 480, 0},
      {"1 ns older is dropped", 250'000'001, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioJitterQueue queue;
    ASSERT_TRUE(queue.pushPacket(packet(1, kBasePts), 100));
    std::vector<std::uint8_t> out(480 * 4);
    EXPECT_EQ(queue.fillBuffer(out, 100 + c.age), c.frames);
    EXPECT_EQ(queue.droppedPackets(), c.dropped);
    EXPECT_EQ(queue.queuedFrames(), 0u);
    EXPECT_FALSE(queue.playing());
  }

  // Only the stale chunk goes; a fresher one behind it is played.
  AudioJitterQueue mixed;
  ASSERT_TRUE(mixed.pushPacket(packet(1, kBasePts, 480, 1), 0));
  ASSERT_TRUE(mixed.pushPacket(packet(2, kBasePts + kPacketNs, 480, 2000), 200'000'000));
  std::vector<std::uint8_t> out(480 * 4);
  EXPECT_EQ(mixed.fillBuffer(out, 250'000'001), 480u);
  EXPECT_EQ(leftAt(out, 0), 2000);
  EXPECT_EQ(mixed.droppedPackets(), 1u);
}

// A live stream as the playback sees it: every 10 ms one packet arrives and one
// packet's worth is played, so the depth at each fill stays where it started.
class SteadyStream {
 public:
  static constexpr std::uint16_t kLoud = 20000;
  static constexpr std::uint16_t kQuiet = 1;

  explicit SteadyStream(AudioJitterQueue& queue) : queue_(queue) {}

  void arrive(int packets, std::uint16_t (*level)(std::uint64_t sequence)) {
    for (int i = 0; i < packets; ++i) {
      ++sequence_;
      const std::uint16_t first = level(sequence_);
      if (first == kLoud) loudFrames_ += 480;
      ASSERT_TRUE(
          queue_.pushPacket(packet(sequence_, kBasePts + sequence_ * kPacketNs, 480, first), now_));
    }
  }
  void play() {
    std::vector<std::uint8_t> out(480 * 4);
    const std::uint64_t frames = queue_.fillBuffer(out, now_);
    for (std::uint64_t f = 0; f < frames; ++f) {
      ++played_;
      if (leftAt(out, f) >= kLoud) ++loudPlayed_;
    }
    now_ += static_cast<std::int64_t>(kPacketNs);
  }
  // One 10 ms turn of the stream.
  void turn(std::uint16_t (*level)(std::uint64_t sequence)) {
    arrive(1, level);
    play();
  }

  std::int64_t now() const { return now_; }
  std::uint64_t sent() const { return sequence_ * 480; }
  std::uint64_t played() const { return played_; }
  std::uint64_t loudSent() const { return loudFrames_; }
  std::uint64_t loudPlayed() const { return loudPlayed_; }

 private:
  AudioJitterQueue& queue_;
  std::uint64_t sequence_ = 0;
  std::int64_t now_ = 1'000;
  std::uint64_t played_ = 0;
  std::uint64_t loudFrames_ = 0;
  std::uint64_t loudPlayed_ = 0;
};

std::uint16_t allLoud(std::uint64_t) { return SteadyStream::kLoud; }

TEST(AudioJitterQueueTest, DepthAboveTheTargetForASecondIsCutBackToIt) {
  struct Case {
    const char* name;
    int extraPackets;  // 10 ms each above the 60 ms start-up depth
    int turns;         // 10 ms each after the first fill
    std::uint64_t corrections;
    std::uint64_t depthAfter;  // after the last fill
  };
  const Case cases[] = {
      {"20 ms above is kept for good", 2, 300, 0, 2400 + 960},
      {"30 ms above for 990 ms is kept", 3, 99, 0, 2400 + 1440},
      {"30 ms above for a second is cut", 3, 100, 1, 2400},
      {"a 100 ms backlog is cut at once", 10, 100, 1, 2400},
      {"and stays cut", 10, 300, 1, 2400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioJitterQueue queue;
    SteadyStream stream(queue);
    stream.arrive(6 + c.extraPackets, allLoud);
    stream.play();
    for (int i = 0; i < c.turns; ++i) stream.turn(allLoud);
    EXPECT_EQ(queue.depthCorrections(), c.corrections);
    EXPECT_EQ(queue.lastCorrectionFrames(), c.corrections ? c.extraPackets * 480u : 0u);
    EXPECT_EQ(queue.queuedFrames(), c.depthAfter);
    EXPECT_EQ(queue.droppedPackets(), 0u);
  }
}

TEST(AudioJitterQueueTest, AStallsBacklogLosesItsQuietestAudioAndNoLoudFrame) {
  AudioJitterQueue queue;
  SteadyStream stream(queue);
  // Two of every three packets are quiet, so each second holds enough quiet audio.
  auto level = [](std::uint64_t sequence) -> std::uint16_t {
    return sequence % 3 == 0 ? SteadyStream::kLoud : SteadyStream::kQuiet;
  };
  stream.arrive(6, level);
  stream.play();
  for (int i = 0; i < 50; ++i) stream.turn(level);
  const std::uint64_t steadyDepth = queue.queuedFrames();
  // The Host stalls for 120 ms and then sends what it captured meanwhile.
  for (int i = 0; i < 12; ++i) stream.play();
  EXPECT_FALSE(queue.playing());
  stream.arrive(13, level);
  stream.play();
  // The 70 ms of silence played while nothing came are now added delay.
  EXPECT_EQ(queue.queuedFrames(), steadyDepth + 7 * 480);
  for (int i = 0; i < 200; ++i) stream.turn(level);

  EXPECT_EQ(queue.depthCorrections(), 1u);
  EXPECT_EQ(queue.queuedFrames(), steadyDepth);
  // Everything sent was played or is queued, but for the one cut; the cut took only
  // quiet audio.
  EXPECT_EQ(stream.sent(), stream.played() + queue.queuedFrames() + 7 * 480);
  std::vector<std::uint8_t> rest(queue.queuedFrames() * 4);
  const std::uint64_t restFrames = queue.fillBuffer(rest, stream.now());
  std::uint64_t loudInRest = 0;
  for (std::uint64_t f = 0; f < restFrames; ++f)
    loudInRest += leftAt(rest, f) >= SteadyStream::kLoud;
  EXPECT_EQ(stream.loudPlayed() + loudInRest, stream.loudSent());
}

TEST(AudioJitterQueueTest, ASmallerTargetStartsAndTrimsAtItsOwnDepth) {
  AudioJitterQueue queue(960);  // 20 ms
  ASSERT_TRUE(queue.pushPacket(packet(1, kBasePts), 0));
  std::vector<std::uint8_t> out(480 * 4);
  EXPECT_EQ(queue.fillBuffer(out, 19'999'999), 0u);
  EXPECT_EQ(queue.fillBuffer(out, 20'000'000), 480u);

  AudioJitterQueue trimmed(960);
  SteadyStream stream(trimmed);
  stream.arrive(2 + 5, allLoud);  // 50 ms above its target
  stream.play();
  for (int i = 0; i < 100; ++i) stream.turn(allLoud);
  EXPECT_EQ(trimmed.depthCorrections(), 1u);
  EXPECT_EQ(trimmed.queuedFrames(), 960u - 480u);
  EXPECT_EQ(errorOf([] { AudioJitterQueue zero(0); }), "Audio jitter queue target out of range");
}

TEST(AudioJitterQueueTest, RefusesMalformedInput) {
  struct Case {
    const char* name;
    AudioFramePacket packet;
    std::string error;
  };
  auto withSamples = [](AudioFramePacket p, std::size_t bytes) {
    p.samples.resize(bytes);
    return p;
  };
  auto with = [](AudioFramePacket p, auto change) {
    change(p);
    return p;
  };
  const Case cases[] = {
      {"sequence 0", packet(0, kBasePts), "Invalid PCM audio frame"},
      {"pts 0", packet(1, 0), "Invalid PCM audio frame"},
      {"44.1 kHz", with(packet(1, kBasePts), [](auto& p) { p.sampleRate = 44100; }),
       "Invalid PCM audio frame"},
      {"mono", with(packet(1, kBasePts), [](auto& p) { p.channels = 1; }),
       "Invalid PCM audio frame"},
      {"too many frames", packet(1, kBasePts, 48001), "Invalid PCM audio frame"},
      {"short samples", withSamples(packet(1, kBasePts), 480 * 4 - 1), "Invalid PCM audio frame"},
      {"end time overflows", packet(1, std::numeric_limits<std::uint64_t>::max() - kPacketNs + 1),
       "Audio PTS overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioJitterQueue queue;
    EXPECT_EQ(errorOf([&] { queue.pushPacket(c.packet, 0); }), c.error);
  }
  AudioJitterQueue queue;
  std::vector<std::uint8_t> out(7);
  EXPECT_EQ(errorOf([&] { queue.fillBuffer(out, 0); }), "PCM output alignment");
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
