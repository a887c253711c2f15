#pragma once

#include <cstdint>

#include "desktop/display_resolution.h"

namespace lumaro::remote {

// Width and height of an encoded picture in pixels.
struct VideoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const VideoSize&, const VideoSize&) = default;
};

// The text raised by every operation that needs a size accepted by isValidH264Size.
inline constexpr const char* kH264SizeMessage =
    "H264 requires even native dimensions, each <=8192 and <=8294400 pixels; no automatic 1080p "
    "scaling";

// The H.264 frame size rule: both dimensions even, each 2..8192, and at most
// 8,294,400 pixels in all.
bool isValidH264Size(std::uint32_t width, std::uint32_t height);

// Raises std::runtime_error(kH264SizeMessage) when isValidH264Size fails.
void requireH264Size(std::uint32_t width, std::uint32_t height);

// The encoded size for one streaming run: the Host's display shrunk to the
// Viewer's logical size when the Viewer is smaller, then to at most 4,096,000
// pixels when the stream is not wired; even dimensions, at least 2. A Viewer
// that reported no display passes zeros. Raises kH264SizeMessage when the
// result fails the H.264 rule (a too large picture is never shrunk further).
VideoSize selectOutputSize(const DisplayResolution& host, const DisplayResolution& viewer,
                           bool wired);

}  // namespace lumaro::remote
