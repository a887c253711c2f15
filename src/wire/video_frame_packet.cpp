/*
 * Builds and parses the payload of a video frame message. The payload is a header followed by the
 * encoded data: magic, version byte 1, key-frame flag, two zero bytes, then big-endian sequence
 * and presentation time, 24 bytes as written. buildVideoFrame throws on empty or oversized data.
 * parseVideoFrame applies the same rules, reports a failure as error text and returns false.
 */
#include "wire/video_frame_packet.h"

#include <algorithm>
#include <stdexcept>

#include "wire/big_endian.h"

namespace lumaro::remote::wire {
namespace {
constexpr std::uint8_t kMagic[4] = {'L', 'M', 'V', 'F'};
}

std::vector<std::uint8_t> buildVideoFrame(std::uint64_t sequence, std::uint64_t ptsNs,
                                          bool keyFrame, std::span<const std::uint8_t> data) {
  if (data.empty()) {
    throw std::invalid_argument("video frame is empty");
  }
  if (data.size() > kMaxVideoFrameData) {
    throw std::length_error("video frame exceeds protocol limit");
  }
  std::vector<std::uint8_t> out;
  out.reserve(kVideoFrameHeaderSize + data.size());
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  out.push_back(1);
  out.push_back(keyFrame ? 1 : 0);
  appendBigEndian16(out, 0);
  appendBigEndian64(out, sequence);
  appendBigEndian64(out, ptsNs);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bool parseVideoFrame(std::span<const std::uint8_t> payload, VideoFramePacket& packet,
                     std::string& error) {
  // Uses <= so a header with no data behind it is refused, matching the builder's empty-data rule.
  if (payload.size() <= kVideoFrameHeaderSize) {
    error = "video frame packet is too short";
    return false;
  }
  if (!std::equal(std::begin(kMagic), std::end(kMagic), payload.begin()) || payload[4] != 1) {
    error = "unsupported video frame packet";
    return false;
  }
  // The flag byte may only be 0 or 1, and both bytes after it must be zero, as the builder writes
  // them.
  if (payload[5] > 1 || payload[6] != 0 || payload[7] != 0) {
    error = "invalid video frame flags";
    return false;
  }
  // The frame limit bounds a received payload, but a caller may hand any span.
  if (payload.size() - kVideoFrameHeaderSize > kMaxVideoFrameData) {
    error = "video frame exceeds protocol limit";
    return false;
  }
  // packet is written only after every check has passed, so a refused payload leaves it unchanged.
  packet.keyFrame = payload[5] == 1;
  packet.sequence = readBigEndian64(payload, 8);
  packet.ptsNs = readBigEndian64(payload, 16);
  packet.data.assign(payload.begin() + kVideoFrameHeaderSize, payload.end());
  return true;
}

}  // namespace lumaro::remote::wire
