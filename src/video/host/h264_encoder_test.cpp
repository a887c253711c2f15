#include "video/host/h264_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/desktop_pattern.h"
#include "testing/error_of.h"
#include "video/access_unit_normalizer.h"

namespace lumaro::remote {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::errorOf;

struct LogLines {
  std::vector<std::string> lines;
  EncoderLog sink() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
  int count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// profile_idc of the first SPS in canonical parameter sets.
int profileIdc(const Bytes& parameterSets) {
  for (std::size_t i = 0; i + 5 < parameterSets.size(); ++i) {
    if (parameterSets[i] == 0 && parameterSets[i + 1] == 0 && parameterSets[i + 2] == 0 &&
        parameterSets[i + 3] == 1 && (parameterSets[i + 4] & 0x1F) == 7) {
      return parameterSets[i + 5];
    }
  }
  return -1;
}

TEST(H264EncoderSelection, HardwareCandidatesAreTriedFirstThenSoftwarePasses) {
  LogLines log;
  H264Encoder encoder({64, 48}, false, log.sink());
  const auto hardware = platform::h264EncoderCandidates(true);
  if (encoder.info().hardware) GTEST_SKIP() << "a hardware encoder passed on this machine";
  // Without a GPU every hardware encoder the library has fails to open and is logged.
  EXPECT_EQ(log.count("H264 candidate rejected: "), static_cast<int>(hardware.size()));
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back(), "H264 encoder ready: libx264 hardware=no native=64x48");
  EXPECT_EQ(encoder.info().name, "libx264");
  EXPECT_EQ(encoder.info().width, 64U);
  EXPECT_EQ(encoder.info().height, 48U);
  EXPECT_EQ(encoder.info().bitrate, 6'000'000U);
}

TEST(H264EncoderSelection, ForcedSoftwareSkipsHardware) {
  LogLines log;
  H264Encoder encoder({64, 48}, true, log.sink());
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"H264 encoder ready: libx264 hardware=no native=64x48"});
  EXPECT_FALSE(encoder.info().hardware);
  // The software list offers x264 first; OpenH264 only when the library has it.
  const auto software = platform::h264EncoderCandidates(false);
  ASSERT_FALSE(software.empty());
  EXPECT_EQ(software.front().name, "libx264");
}

TEST(H264EncoderSelection, CandidatesThatBreakTheContractAreRejected) {
  struct Case {
    const char* name;
    std::vector<platform::H264EncoderCandidate> candidates;
    std::vector<std::string> log;
    std::string error;  // empty: an encoder was selected
  };
  // AVERROR_ENCODER_NOT_FOUND as a 32-bit value.
  const std::string notFound = "Activate H264 MFT failed (0xbcb1ba08)";
  const Case cases[] = {
      {"no candidates", {}, {}, "No H264 Main encoder passed 64x48: "},
      {"unknown encoder",
       {{"no_such_encoder", false}},
       {"H264 candidate rejected: " + notFound},
       "No H264 Main encoder passed 64x48: " + notFound},
      // MPEG-4 part 2 output is not H.264: its start code 00 00 01 B0 carries a
      // forbidden bit when read as a NAL header.
      {"not H.264",
       {{"mpeg4", false}},
       {"H264 candidate rejected: Invalid H264 NAL"},
       "No H264 Main encoder passed 64x48: Invalid H264 NAL"},
      {"next candidate after a rejection",
       {{"mpeg4", false}, {"libx264", false}},
       {"H264 candidate rejected: Invalid H264 NAL",
        "H264 encoder ready: libx264 hardware=no native=64x48"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    const std::string error = errorOf([&] {
      H264Encoder encoder({64, 48}, c.candidates, log.sink());
    });
    EXPECT_EQ(error, c.error.empty() ? "(no error)" : c.error);
    EXPECT_EQ(log.lines, c.log);
  }
}

TEST(H264EncoderSelection, SizeMustPassTheFrameSizeRule) {
  for (const VideoSize size : {VideoSize{63, 48}, VideoSize{8194, 2}, VideoSize{0, 0}}) {
    EXPECT_EQ(errorOf([&] { H264Encoder encoder(size, true, {}); }), kH264SizeMessage);
  }
}

TEST(H264Encoder, OneMainProfileAccessUnitPerPictureWithItsTime) {
  // A small picture and one above 1280x720.
  for (const VideoSize size : {VideoSize{320, 240}, VideoSize{1366, 768}}) {
    SCOPED_TRACE(size.width);
    H264Encoder encoder(size, true, {});
    for (std::uint32_t i = 0; i < 12; ++i) {
      SCOPED_TRACE(i);
      const std::int64_t pts = 1'000'000'123 + std::int64_t{i} * 1'000'000'000 / 60;
      const Bytes picture = testing::desktopPicture(size.width, size.height, i);
      const H264AccessUnit unit = encoder.encode(picture, pts);
      EXPECT_EQ(unit.ptsNs, pts);
      EXPECT_TRUE(unit.hasPicture);
      EXPECT_FALSE(unit.hasBSlice);
      EXPECT_EQ(unit.idr, i == 0);
      ASSERT_FALSE(unit.parameterSets.empty());
      EXPECT_EQ(profileIdc(unit.parameterSets), 77);
      // The unit is already canonical.
      const H264AccessUnit again = normalizeAccessUnit(unit.bytes);
      EXPECT_EQ(again.bytes, unit.bytes);
      EXPECT_EQ(again.idr, unit.idr);
    }
  }
}

TEST(H264Encoder, RefusesWrongSizeAndCancelledInput) {
  H264Encoder encoder({64, 48}, true, {});
  const Bytes picture = testing::desktopPicture(64, 48, 0);
  EXPECT_EQ(errorOf([&] { encoder.encode(Bytes(picture.begin(), picture.end() - 1), 0); }),
            "Invalid or cancelled NV12 input");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(errorOf([&] { encoder.encode(picture, 0, stop.get_token()); }),
            "Invalid or cancelled NV12 input");
  EXPECT_TRUE(encoder.encode(picture, 0).idr);
}

// The encoder encodes what is in its input picture, which it keeps between
// encodes: once the quality has settled an unchanged input gives a nearly empty P
// picture and a changed one a real one; encode() passes its picture through the
// same input. (x264's sliced threads with a rate buffer make the exact bytes
// depend on thread timing, so sizes tell the cases apart, with wide margins.)
TEST(H264Encoder, EncodesItsKeptInputPicture) {
  const VideoSize size{320, 240};
  H264Encoder encoder(size, true, {});
  std::vector<std::uint8_t>& input = encoder.inputPicture();
  ASSERT_EQ(input.size(), std::size_t{size.width} * size.height * 3 / 2);
  const Bytes first = testing::desktopPicture(size.width, size.height, 0);
  Bytes inverted = first;
  for (std::size_t i = 0; i < std::size_t{size.width} * size.height; ++i) {
    inverted[i] = static_cast<std::uint8_t>(251 - inverted[i]);
  }
  std::int64_t pts = 0;
  const auto next = [&pts] { return pts += 16'666'667; };

  std::copy(first.begin(), first.end(), input.begin());
  EXPECT_TRUE(encoder.encodeInput(next()).idr);
  std::size_t repeat = 0;
  for (int i = 0; i < 20; ++i) repeat = encoder.encodeInput(next()).bytes.size();
  EXPECT_EQ(input, first) << "the encodes left the input picture as it was";
  std::copy(inverted.begin(), inverted.end(), input.begin());
  const H264AccessUnit changed = encoder.encodeInput(next());
  std::size_t passedAgain = 0;
  for (int i = 0; i < 20; ++i) passedAgain = encoder.encode(inverted, next()).bytes.size();
  EXPECT_EQ(&encoder.inputPicture(), &input);
  EXPECT_EQ(input, inverted);

  EXPECT_FALSE(changed.idr);
  EXPECT_EQ(changed.ptsNs, 21 * 16'666'667 + 16'666'667);
  EXPECT_LT(repeat, 1000u) << "an unchanged input is (nearly) all skipped blocks";
  EXPECT_LT(passedAgain, 1000u) << "the same picture passed in again";
  EXPECT_GT(changed.bytes.size(), 10 * repeat)
      << "the changed input was encoded: " << changed.bytes.size();
}

TEST(H264Encoder, InputPictureOfAnotherSizeIsRefused) {
  H264Encoder encoder({64, 48}, true, {});
  encoder.inputPicture().pop_back();
  EXPECT_EQ(errorOf([&] { encoder.encodeInput(0); }), "Invalid or cancelled NV12 input");
  encoder.inputPicture().push_back(128);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(errorOf([&] { encoder.encodeInput(0, stop.get_token()); }),
            "Invalid or cancelled NV12 input");
  EXPECT_TRUE(encoder.encodeInput(0).idr);
}

TEST(H264Encoder, ForcesIdrAfter600PicturesOr10Seconds) {
  struct Case {
    const char* name;
    int pictures;
    std::int64_t stepNs;
    std::vector<int> idrs;
  };
  const Case cases[] = {
      {"60 fps: 600 pictures come first", 1201, 16'666'667, {0, 600, 1200}},
      {"1 fps: 10 seconds come first", 25, 1'000'000'000, {0, 10, 20}},
      {"time just short of 10 s", 3, 9'999'999'999, {0, 2}},
      {"time going backwards forces nothing", 700, -1'000'000'000, {0, 600}},
  };
  const Bytes picture = testing::desktopPicture(64, 48, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H264Encoder encoder({64, 48}, true, {});
    std::vector<int> idrs;
    for (int i = 0; i < c.pictures; ++i) {
      if (encoder.encode(picture, 5'000'000'000 + i * c.stepNs).idr) idrs.push_back(i);
    }
    EXPECT_EQ(idrs, c.idrs);
  }
}

// Noise keeps the encoder at its rate limit, so the bytes follow the bitrate.
double averageBytes(H264Encoder& encoder, std::mt19937& random, int pictures, int& index) {
  std::uint64_t total = 0;
  Bytes picture(320 * 240 * 3 / 2, 128);
  for (int i = 0; i < pictures; ++i, ++index) {
    for (std::size_t p = 0; p < 320 * 240; ++p) picture[p] = std::uint8_t(16 + random() % 220);
    total += encoder.encode(picture, std::int64_t{index} * 16'666'667).bytes.size();
  }
  return double(total) / pictures;
}

TEST(H264Encoder, LiveBitrateChangesWithinItsRange) {
  H264Encoder encoder({320, 240}, true, {});
  for (const std::uint32_t refused : {0U, 2'999'999U, 12'000'001U}) {
    EXPECT_FALSE(encoder.setBitrate(refused));
    EXPECT_EQ(encoder.info().bitrate, 6'000'000U);
  }
  std::mt19937 random(7);
  int index = 0;
  ASSERT_TRUE(encoder.setBitrate(3'000'000));
  EXPECT_EQ(encoder.info().bitrate, 3'000'000U);
  averageBytes(encoder, random, 60, index);  // let the rate control settle
  const double low = averageBytes(encoder, random, 60, index);
  ASSERT_TRUE(encoder.setBitrate(12'000'000));
  EXPECT_EQ(encoder.info().bitrate, 12'000'000U);
  averageBytes(encoder, random, 60, index);
  const double high = averageBytes(encoder, random, 60, index);
  // 3 Mbit/s at 60 fps is 6,250 bytes a picture, 12 Mbit/s 25,000.
  EXPECT_GT(high, low * 2.5) << "low=" << low << " high=" << high;
  EXPECT_LT(low, 6'250 * 1.5);
}

// The platform's x264 behind a gate: once the test closes it, every encode hangs there
// until the test opens it again, the way a stuck driver holds a call.
struct CodecGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  bool destroyed = false;  // the codec is gone

  void set(bool close) {
    const std::lock_guard lock(mutex);
    closed = close;
    changed.notify_all();
  }
  bool waitDestroyed() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return destroyed; });
  }
};

class HangingBackend final : public platform::H264EncoderBackend {
 public:
  HangingBackend(std::unique_ptr<platform::H264EncoderBackend> codec,
                 std::shared_ptr<CodecGate> gate)
      : codec_(std::move(codec)), gate_(std::move(gate)) {}
  ~HangingBackend() override {
    codec_.reset();
    const std::lock_guard lock(gate_->mutex);
    gate_->destroyed = true;
    gate_->changed.notify_all();
  }
  const std::string& name() const override { return codec_->name(); }
  std::vector<std::uint8_t>& inputPicture() override { return codec_->inputPicture(); }
  std::span<const std::uint8_t> encodeInput(std::int64_t index, bool forceIdr) override {
    {
      std::unique_lock lock(gate_->mutex);
      gate_->changed.wait(lock, [&] { return !gate_->closed; });
    }
    return codec_->encodeInput(index, forceIdr);
  }
  std::vector<std::uint8_t> sequenceHeader() const override { return codec_->sequenceHeader(); }
  bool setBitrate(std::uint32_t bitsPerSecond) override {
    return codec_->setBitrate(bitsPerSecond);
  }

 private:
  std::unique_ptr<platform::H264EncoderBackend> codec_;
  std::shared_ptr<CodecGate> gate_;
};

// Opens libx264 behind the gate; a closed gate at the start hangs the selection probe.
H264Encoder::BackendOpener hangingOpener(const std::shared_ptr<CodecGate>& gate) {
  return [gate](const platform::H264EncoderCandidate& candidate,
                const platform::H264EncoderSettings& settings) {
    return std::make_unique<HangingBackend>(platform::openH264EncoderBackend(candidate, settings),
                                            gate);
  };
}

// Runs body (which ends by destroying its encoder) on a thread of its own and returns
// its result, or nothing when it is still busy after a generous bound: the encoder
// waited for its hanging codec. Opens the gate either way, so nothing is left hanging.
std::optional<std::string> withinBound(const std::shared_ptr<CodecGate>& gate,
                                       const std::function<std::string()>& body) {
  auto outcome = std::async(std::launch::async, body);
  const bool returned = outcome.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  gate->set(false);
  std::string result = outcome.get();
  if (!returned) return std::nullopt;
  return result;
}

// Each encode is bounded at 1 s: a codec that hangs ends the encode with its text, the
// encoder refuses further pictures, and it goes without waiting for the codec, which the
// left-behind call releases once it returns.
TEST(H264EncoderDeadline, AHangingCodecEndsTheEncodeAfterOneSecond) {
  auto gate = std::make_shared<CodecGate>();
  const auto result = withinBound(gate, [&] {
    H264Encoder encoder({64, 48}, {{"libx264", false}}, {}, hangingOpener(gate));
    const Bytes picture = testing::desktopPicture(64, 48, 0);
    EXPECT_TRUE(encoder.encode(picture, 0).idr);
    gate->set(true);
    const std::string error = errorOf([&] { encoder.encode(picture, 1); });
    EXPECT_EQ(errorOf([&] { encoder.encodeInput(2); }), "H264 MFT exceeded 1 second");
    EXPECT_FALSE(encoder.setBitrate(3'000'000));
    return error;
  });
  ASSERT_TRUE(result.has_value()) << "the encode or the encoder's end waited for the codec";
  EXPECT_EQ(*result, "H264 MFT exceeded 1 second");
  EXPECT_TRUE(gate->waitDestroyed());
}

// A candidate whose probe hangs is rejected like any other that breaks the contract.
TEST(H264EncoderDeadline, ACandidateThatHangsInItsProbeIsRejected) {
  auto gate = std::make_shared<CodecGate>();
  gate->set(true);
  const auto result = withinBound(gate, [&] {
    std::shared_ptr<CodecGate> open = std::make_shared<CodecGate>();
    bool first = true;
    LogLines log;
    const std::string error = errorOf([&] {
      H264Encoder encoder({64, 48}, {{"libx264", false}, {"libx264", false}}, log.sink(),
                          [&](const platform::H264EncoderCandidate& candidate,
                              const platform::H264EncoderSettings& settings) {
                            // The first candidate hangs, the second does not.
                            const auto opener = hangingOpener(first ? gate : open);
                            first = false;
                            return opener(candidate, settings);
                          });
    });
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"H264 candidate rejected: H264 MFT exceeded 1 second",
                                        "H264 encoder ready: libx264 hardware=no native=64x48"}));
    return error;
  });
  ASSERT_TRUE(result.has_value()) << "the selection waited for the hanging candidate";
  EXPECT_EQ(*result, "(no error)");
  EXPECT_TRUE(gate->waitDestroyed());
}

}  // namespace
}  // namespace lumaro::remote
