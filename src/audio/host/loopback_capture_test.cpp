/*
 * Unit tests for sliceCapturedAudio and runLoopbackCapture. ScriptedCapture supplies a queue of
 * buffers and a default-output check that throws at a set count. ManualClock, which the packet
 * callback advances, lets the tests read check times exactly. The last test covers
 * AudioSendQueue's 250 ms limit.
 */
#include "audio/host/loopback_capture.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/host/audio_send_queue.h"
#include "base/manual_clock.h"
#include "testing/error_of.h"

namespace lumaro::remote::platform::audio {
namespace {

using testing::errorOf;
using wire::AudioFramePacket;

// Any nonzero fill marks each byte with its frame index, wrapping past 255, so a misplaced cut
// shows up as wrong bytes; fill 0 gives silence.
CapturedAudio buffer(std::uint32_t frames, std::uint64_t captureTimeNs, std::uint8_t fill = 0) {
  CapturedAudio b;
  b.frames = frames;
  b.captureTimeNs = captureTimeNs;
  b.samples.assign(std::size_t{frames} * 4, fill);
  for (std::size_t i = 0; i < b.samples.size() && fill != 0; ++i) {
    b.samples[i] = static_cast<std::uint8_t>(i / 4);  // frame index, to check the cut
  }
  return b;
}

TEST(LoopbackCaptureTest, SlicesBuffersIntoTenMillisecondPackets) {
  struct Case {
    const char* name;
    CapturedAudio buffer;
    std::uint64_t now;
    std::vector<std::uint32_t> frames;
    std::vector<std::uint64_t> pts;
  };
  // Each second pts is base + 10 ms: 5'000'000'000 + 10'000'000 in the first case, and 7'000 +
  // 10'000'000 = 10'007'000 when now is the base.
  const Case cases[] = {
      {"1000 frames with a capture time",
       buffer(1000, 5'000'000'000, 1),
       9,
       {480, 480, 40},
       {5'000'000'000, 5'010'000'000, 5'020'000'000}},
      {"unknown capture time uses now", buffer(500, 0, 1), 7'000, {480, 20}, {7'000, 10'007'000}},
      {"silence is packets of zeros, not a gap",
       buffer(960, 1'000, 0),
       9,
       {480, 480},
       {1'000, 10'001'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AudioFramePacket> packets;
    // Starting at 41 shows that numbering continues from the counter: the first packet is 42, and
    // the counter ends at 41 plus the packet count.
    std::uint64_t sequence = 41;
    sliceCapturedAudio(c.buffer, c.now, sequence, std::stop_token{},
                       [&](const AudioFramePacket& p) { packets.push_back(p); });
    ASSERT_EQ(packets.size(), c.frames.size());
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].sequence, 42 + i);
      EXPECT_EQ(packets[i].frames, c.frames[i]);
      EXPECT_EQ(packets[i].ptsNs, c.pts[i]);
      EXPECT_EQ(packets[i].sampleRate, 48000u);
      EXPECT_EQ(packets[i].channels, 2);
      ASSERT_EQ(packets[i].samples.size(), c.frames[i] * 4u);
      // The packet carries exactly its own frames of the buffer.
      EXPECT_TRUE(std::equal(packets[i].samples.begin(), packets[i].samples.end(),
                             c.buffer.samples.begin() + offset * 4));
      offset += c.frames[i];
      // Every packet is a valid AudioFrame.
      EXPECT_NO_THROW(wire::buildAudioFrame(packets[i]));
    }
    EXPECT_EQ(sequence, 41 + packets.size());
  }
}

TEST(LoopbackCaptureTest, StopEndsSlicingBetweenPackets) {
  std::stop_source stop;
  std::vector<AudioFramePacket> packets;
  std::uint64_t sequence = 0;
  // 1440 frames would make three packets, but the stop raised in the first callback is seen before
  // the second packet is built.
  sliceCapturedAudio(buffer(1440, 1, 1), 1, sequence, stop.get_token(),
                     [&](const AudioFramePacket& p) {
                       packets.push_back(p);
                       stop.request_stop();
                     });
  EXPECT_EQ(packets.size(), 1u);
  EXPECT_EQ(sequence, 1u);
}

// A scripted source: buffers to hand out, and a default output that changes after a
// given number of checks.
class ScriptedCapture final : public LoopbackCapture {
 public:
  std::deque<CapturedAudio> buffers;
  int checks = 0;
  // -1 never matches because checks counts from 1, so by default the output never changes.
  int changeAtCheck = -1;
  std::vector<std::uint64_t> checkTimes;
  // Must be set before checkDefaultOutput runs, since that method reads it.
  const base::Clock* clock = nullptr;

  void checkDefaultOutput() override {
    checkTimes.push_back(static_cast<std::uint64_t>(clock->nowNs()));
    if (++checks == changeAtCheck) {
      throw std::runtime_error("Default audio output changed; reconnect audio");
    }
  }
  std::optional<CapturedAudio> read() override {
    if (buffers.empty()) return std::nullopt;
    CapturedAudio b = std::move(buffers.front());
    buffers.pop_front();
    return b;
  }
};

TEST(LoopbackCaptureTest, ChecksTheDefaultOutputAtOnceAndThenEverySecond) {
  ScriptedCapture source;
  base::ManualClock clock(base::Clock::TimePoint(std::chrono::nanoseconds(1'000)));
  source.clock = &clock;
  source.changeAtCheck = 3;
  // Each 480-frame buffer becomes exactly one packet, and forty buffers are more than the run will
  // consume before it throws.
  for (int i = 0; i < 40; ++i) source.buffers.push_back(buffer(480, 0));
  std::vector<AudioFramePacket> packets;
  // Every packet advances the clock by 100 ms: checks fall at 0 s, 1 s and 2 s.
  const std::string error = errorOf([&] {
    runLoopbackCapture(
        source, std::stop_token{},
        [&](const AudioFramePacket& p) {
          packets.push_back(p);
          clock.advance(std::chrono::milliseconds(100));
        },
        clock);
  });
  EXPECT_EQ(error, "Default audio output changed; reconnect audio");
  // The first check is at 1'000 and the next is due at 1'000'001'000. Ten packets of 100 ms reach
  // exactly that time, so the second check comes then. Ten more bring the third check, which
  // throws after 20 packets.
  EXPECT_EQ(source.checkTimes, (std::vector<std::uint64_t>{1'000, 1'000'001'000, 2'000'001'000}));
  ASSERT_EQ(packets.size(), 20u);
  EXPECT_EQ(packets.front().sequence, 1u);
  EXPECT_EQ(packets.back().sequence, 20u);
}

TEST(AudioSendQueueTest, HoldsAtMostTwoHundredFiftyMillisecondsDroppingTheOldest) {
  AudioSendQueue queue;
  auto packet = [](std::uint64_t sequence, std::uint32_t frames) {
    return AudioFramePacket{sequence, sequence, 48000,
                            frames,   2,        std::vector<std::uint8_t>(std::size_t{frames} * 4)};
  };
  // 25 × 480 = 12000 frames, which is 250 ms at 48 kHz, the queue's limit.
  for (std::uint64_t s = 1; s <= 25; ++s) queue.push(packet(s, 480));
  EXPECT_EQ(queue.queuedFrames(), 12000u);
  queue.push(packet(26, 480));  // 12480 frames: the oldest goes
  EXPECT_EQ(queue.queuedFrames(), 12000u);
  queue.push(packet(27, 12001));  // too long on its own: dropped, nothing evicted
  EXPECT_EQ(queue.queuedFrames(), 12000u);

  std::vector<std::uint64_t> order;
  std::stop_source stop;
  while (queue.queuedFrames() != 0) order.push_back(queue.waitPop(stop.get_token())->sequence);
  ASSERT_EQ(order.size(), 25u);
  // Packet 1 was evicted and packet 27 was never queued, so the drain runs from 2 to 26.
  EXPECT_EQ(order.front(), 2u);
  EXPECT_EQ(order.back(), 26u);

  // A stop ends the wait, also with packets queued.
  queue.push(packet(28, 480));
  stop.request_stop();
  EXPECT_FALSE(queue.waitPop(stop.get_token()).has_value());
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
