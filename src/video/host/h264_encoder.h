#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "video/h264_access_unit.h"
#include "video/host/encoder_call_thread.h"
#include "video/host/h264_encoder_backend.h"
#include "video/host/video_encoder.h"
#include "video/output_size.h"

namespace lumaro::remote {

// Encodes NV12 pictures into H.264 Main access units, one access unit per
// picture and immediately: no B slices, no reordering, IDR on the first
// picture and then after 600 pictures or 10 s of presentation time, live
// bitrate changes within 3..12 Mbit/s. Every access unit carries the current
// SPS/PPS in `parameterSets`.
//
// Created, used and destroyed on one thread (the streaming thread). After an
// error from encode() the encoder is in an undefined state and must be
// dropped.
class H264Encoder final : public VideoEncoder {
 public:
  static constexpr std::uint32_t kInitialBitrate = 6'000'000;
  static constexpr std::uint32_t kMinBitrate = 3'000'000;
  static constexpr std::uint32_t kMaxBitrate = 12'000'000;
  static constexpr std::uint64_t kIdrPictureInterval = 600;
  static constexpr std::int64_t kIdrTimeIntervalNs = 10'000'000'000;

  // Selects the first encoder that passes a probe (one black picture must come
  // back as an IDR with SPS/PPS): hardware candidates first unless
  // forceSoftware, then software ones. Logs "H264 encoder ready: ..." or one
  // "H264 candidate rejected: <text>" per failed candidate. Raises the H.264
  // size message for a size that fails isValidH264Size, and
  // "No H264 Main encoder passed <w>x<h>: <last rejection>" when none passes.
  H264Encoder(VideoSize size, bool forceSoftware, EncoderLog log);

  // As above with an explicit candidate list instead of the platform's passes
  // (tests and diagnostics).
  H264Encoder(VideoSize size, const std::vector<platform::H264EncoderCandidate>& candidates,
              EncoderLog log);

  // Opens one candidate: platform::openH264EncoderBackend, or a test's stand-in.
  using BackendOpener = std::function<std::unique_ptr<platform::H264EncoderBackend>(
      const platform::H264EncoderCandidate&, const platform::H264EncoderSettings&)>;
  H264Encoder(VideoSize size, const std::vector<platform::H264EncoderCandidate>& candidates,
              EncoderLog log, BackendOpener openBackend);

  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // Encodes one tight NV12 picture (width * height * 3 / 2 bytes) and returns
  // its access unit with ptsNs = the given time. Blocks for the encode only, and
  // for at most 1 s: the codec runs on a thread of the encoder's own, and a codec
  // that has not answered by then is left behind with "H264 MFT exceeded 1
  // second", or with "H264 cancelled" as soon as stop is requested (the encoder is
  // then unusable; destroying it does not wait for the codec).
  // Raises "Invalid or cancelled NV12 input" for a wrong size or a stop
  // request, and the designed texts for an encoder that breaks the contract.
  H264AccessUnit encode(std::span<const std::uint8_t> nv12, std::int64_t ptsNs,
                        std::stop_token stop = {}) override;

  // The backend's own input picture (empty while no encoder is selected);
  // writing into it and calling encodeInput() saves encode()'s copy.
  std::vector<std::uint8_t>& inputPicture() override;
  H264AccessUnit encodeInput(std::int64_t ptsNs, std::stop_token stop = {}) override;

  const EncoderInfo& info() const override { return info_; }

  // Live change for the next picture. False, with nothing changed, outside
  // kMinBitrate..kMaxBitrate or when the encoder refuses it.
  bool setBitrate(std::uint32_t bitsPerSecond) override;

 private:
  void select(const std::vector<platform::H264EncoderCandidate>& candidates);
  // The backend's encodeInput on the call thread, bounded as encode() says.
  std::span<const std::uint8_t> encodeBounded(bool idrRequired, std::stop_token stop);
  bool tryCandidate(const platform::H264EncoderCandidate& candidate);
  void release();
  void log(const std::string& line) const;
  H264AccessUnit finish(std::span<const std::uint8_t> output, bool idrRequired, std::int64_t ptsNs);
  bool idrRequiredAt(std::int64_t ptsNs) const;

  EncoderInfo info_;
  EncoderLog log_;
  BackendOpener openBackend_;
  // Shared with a call in progress on calls_, which keeps it alive if it is abandoned.
  std::shared_ptr<platform::H264EncoderBackend> backend_;
  std::unique_ptr<EncoderCallThread> calls_;  // one per opened backend
  std::uint64_t inputCount_ = 0;
  std::uint64_t outputCount_ = 0;
  std::uint64_t lastIdrCount_ = 0;
  std::int64_t lastIdrPtsNs_ = 0;
  std::vector<std::uint8_t> storedParameterSets_;
  std::string lastError_;
  std::vector<std::uint8_t> noPicture_;  // inputPicture() while no backend is open
};

}  // namespace lumaro::remote
