#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumaro::remote::platform {

// One H.264 encoder the platform offers, by the codec library's name.
struct H264EncoderCandidate {
  std::string name;
  bool hardware = false;
};

// The candidates of one selection pass in preference order (hardware:
// VAAPI, NVENC, Quick Sync; software: x264, OpenH264), limited to those the
// installed codec library was built with. Never raises.
std::vector<H264EncoderCandidate> h264EncoderCandidates(bool hardware);

// How the platform encoder is set up: NV12 input of width x height at 60/1,
// BT.709 limited range, Main profile, no B frames, GOP 600, low latency,
// constant bitrate `bitrate`.
struct H264EncoderSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bitrate = 0;
};

// One opened platform encoder, driven one picture in, one access unit out.
// Single-threaded: used by one thread at a time (H264Encoder runs the encodes on a
// thread of its own, so it can bound them, and the rest on its owner's). Every failure
// raises std::runtime_error with the step text + " failed (0x<code>)". The
// platform's encoders come from openH264EncoderBackend(); another backend can
// sit beside it in one build.
class H264EncoderBackend {
 public:
  virtual ~H264EncoderBackend() = default;

  // The codec's name ("libx264", "h264_vaapi", ...).
  virtual const std::string& name() const = 0;

  // The picture the next encodeInput() encodes: tight NV12 (width * height *
  // 3 / 2 bytes, luma then interleaved chroma, both with stride width), kept
  // between encodes, so a caller converts straight into it. Where the codec
  // takes NV12 in memory these are the codec's input bytes themselves.
  virtual std::vector<std::uint8_t>& inputPicture() = 0;

  // Encodes inputPicture() (its size checked by the caller) as picture number
  // `index` and returns the bytes of exactly that picture's access unit, valid
  // until the next call. An IDR is forced when `forceIdr`. Raises "Receive low
  // latency H264 output failed (...)" when the encoder holds the picture back,
  // "H264 reordered/delayed output is unsupported" when it returns another
  // picture or keeps the input picture past its access unit, "H264 returned no
  // sample" at end of stream.
  virtual std::span<const std::uint8_t> encodeInput(std::int64_t index, bool forceIdr) = 0;

  // Copies a tight NV12 picture (checked by the caller) into inputPicture()
  // and encodes it as encodeInput() does.
  std::span<const std::uint8_t> encode(std::span<const std::uint8_t> nv12, std::int64_t index,
                                       bool forceIdr) {
    std::vector<std::uint8_t>& picture = inputPicture();
    if (nv12.data() != picture.data()) picture.assign(nv12.begin(), nv12.end());
    return encodeInput(index, forceIdr);
  }

  // Out-of-band sequence header (SPS/PPS) when the encoder keeps one; empty
  // otherwise.
  virtual std::vector<std::uint8_t> sequenceHeader() const = 0;

  // Live target bitrate change for the next picture; false when this encoder
  // cannot change it while running.
  virtual bool setBitrate(std::uint32_t bitsPerSecond) = 0;
};

// Opens and configures `candidate` (the "Activate H264 MFT" and configuration
// steps). Raises "No H264 low latency mode" when the encoder cannot be put
// into its low-latency mode. Defined in the platform layer.
std::unique_ptr<H264EncoderBackend> openH264EncoderBackend(const H264EncoderCandidate& candidate,
                                                           const H264EncoderSettings& settings);

}  // namespace lumaro::remote::platform
