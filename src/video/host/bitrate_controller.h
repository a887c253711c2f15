#pragma once

#include <cstdint>

namespace lumaro::remote {

// One sample per sent picture: what the streaming loop measured for it.
struct FrameTimings {
  std::uint32_t frameCount = 1;
  double extraMs = 0.0;
  double frameMs = 0.0;  // just before capture to just after send
  double sendMs = 0.0;   // time spent in the channel's send
  double rttMs = 0.0;    // control connection round trip (100 without a provider)
};

// Adapts the encoder bitrate at most once a second from a single sample: a bad
// second costs 20 % (floor 3 Mbit/s), four good seconds in a row give 10 % (cap
// 12 Mbit/s), anything between restarts the good streak. Not thread-safe; the
// streaming thread owns it.
class BitrateController {
 public:
  static constexpr std::uint32_t kInitialBitrate = 6'000'000;
  static constexpr std::uint32_t kMinBitrate = 3'000'000;
  static constexpr std::uint32_t kMaxBitrate = 12'000'000;

  BitrateController() = default;
  // Starts from another rate (clamped to the controller's range); the stream
  // itself always starts at kInitialBitrate.
  explicit BitrateController(std::uint32_t initialBitrate);

  // nowMs: milliseconds since the stream started (steady clock). Returns the
  // bitrate to use from now on.
  std::uint32_t update(std::int64_t nowMs, const FrameTimings& timings);

  std::uint32_t bitrate() const { return bitrate_; }

 private:
  std::uint32_t bitrate_ = kInitialBitrate;
  std::uint32_t goodCount_ = 0;
  std::int64_t lastEvaluationMs_ = 0;
  bool evaluated_ = false;
};

}  // namespace lumaro::remote
