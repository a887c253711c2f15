#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "video/viewer/nv12_image.h"

namespace lumaro::remote {

namespace platform {
class H264DecoderBackend;
}  // namespace platform

// Receives one log line of the decoder; may be empty.
using DecoderLog = std::function<void(const std::string&)>;

// Decodes the Host's H.264 access units into NV12 pictures of the displayed
// size. A picture's luma (and chroma, when the decoder delivers it interleaved)
// is a view into the decoder's own frame, which the picture keeps alive; a
// planar decoder output has its chroma interleaved into a buffer of the
// picture's own. Needs an SPS/PPS configuration first, starts at the first
// IDR (prepending the configuration to it), asks for one picture per unit with
// low delay, and gives each picture the presentation time of the unit it came
// from (for streams with B frames: the earliest time still waiting).
//
// Single-threaded: created, used and destroyed on one thread (the Viewer's
// video thread). Input comes from the network: every malformed unit raises
// std::runtime_error with its designed text, after which the decoder is
// unusable and the caller drops it.
class H264Decoder {
 public:
  // At most this many units may wait for their picture.
  static constexpr std::size_t kMaxPending = 32;

  explicit H264Decoder(DecoderLog log = {});
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // (Re)starts the decoder for this SPS/PPS (1..65,536 bytes, any form
  // normalizeAccessUnit accepts, parameter sets only). The same parameter sets
  // again change nothing; different ones start over and wait for an IDR.
  // Raises "Invalid H264 configuration size" or "Windows requires H264 SPS/PPS
  // configuration, not HEVC".
  void configure(std::span<const std::uint8_t> configuration);

  // Decodes one access unit. Returns a picture (`valid`) or, while the decoder
  // waits for an IDR or holds the unit back, an image with `valid` false.
  Nv12Image decode(std::span<const std::uint8_t> accessUnit, std::uint64_t ptsNs);

 private:
  void log(const std::string& line) const;
  std::uint64_t choosePresentationTime(bool hasTime, std::int64_t time100ns);

  DecoderLog log_;
  std::unique_ptr<platform::H264DecoderBackend> backend_;
  std::vector<std::uint8_t> configuration_;
  std::uint32_t displayWidth_ = 0;
  std::uint32_t displayHeight_ = 0;
  std::uint32_t codedWidth_ = 0;
  std::uint32_t codedHeight_ = 0;
  bool submitted_ = false;
  std::deque<std::uint64_t> pending_;
  bool bFrames_ = false;
  unsigned outputLogCount_ = 0;
};

}  // namespace lumaro::remote
