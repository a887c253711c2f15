#pragma once

#include <cstdint>
#include <optional>

namespace lumaro::remote {

// Where an image is drawn in the Viewer's client area: scaled uniformly (up as well as
// down) to fit, centred, the rest black. Edges are client pixels; right and bottom are
// exclusive.
struct LetterboxRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }

  friend bool operator==(const LetterboxRect&, const LetterboxRect&) = default;
};

// The rectangle for an imageWidth x imageHeight image in a clientWidth x clientHeight
// area: scale = min(W / w, H / h) in double precision, the drawn size rounded to the
// nearest pixel (halves away from zero), each edge (W -+ dw) / 2 truncated toward
// zero. The renderer draws into it and the input mapping reads positions through it,
// so both agree to the pixel. Empty when any size is 0 or less.
LetterboxRect letterboxRect(int clientWidth, int clientHeight, std::uint32_t imageWidth,
                            std::uint32_t imageHeight);

// A client point mapped onto the image shown in rect: (x - left) / max(width - 1, 1) and
// the same for y, each clamped to [0, 1], so the first and last pixel columns of the
// image give exactly 0 and 1. Without allowClamp a point outside
// [left, right) x [top, bottom) gives nothing; an empty rect always gives nothing.
struct NormalizedPoint {
  double x = 0;
  double y = 0;
};
std::optional<NormalizedPoint> mapToImage(const LetterboxRect& rect, int x, int y, bool allowClamp);

}  // namespace lumaro::remote
