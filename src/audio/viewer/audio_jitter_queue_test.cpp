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
