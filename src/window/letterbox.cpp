/*
 * Computes the centred, uniformly scaled rectangle an image is drawn into, and maps client points
 * to fractions of that rectangle, with both using the same edges.
 */
#include "window/letterbox.h"

#include <algorithm>
#include <cmath>

namespace lumaro::remote {

LetterboxRect letterboxRect(int clientWidth, int clientHeight, std::uint32_t imageWidth,
                            std::uint32_t imageHeight) {
  if (clientWidth <= 0 || clientHeight <= 0 || imageWidth == 0 || imageHeight == 0) return {};
  const double scale = std::min(static_cast<double>(clientWidth) / imageWidth,
                                static_cast<double>(clientHeight) / imageHeight);
  // The scaled size never exceeds the client's, so it fits an int.
  const int dw = static_cast<int>(std::lround(imageWidth * scale));
  // For example, a 1000 x 1000 client and a 1920 x 1080 image give scale 1000/1920 and dw 1000; dh
  // is 562.5, which rounds to 563, so top is 437 / 2 = 218 and bottom is 1563 / 2 = 781.
  const int dh = static_cast<int>(std::lround(imageHeight * scale));
  // Integer division truncates toward zero, as the edges are defined.
  return LetterboxRect{(clientWidth - dw) / 2, (clientHeight - dh) / 2, (clientWidth + dw) / 2,
                       (clientHeight + dh) / 2};
}

std::optional<NormalizedPoint> mapToImage(const LetterboxRect& rect, int x, int y,
                                          bool allowClamp) {
  if (rect.empty()) return std::nullopt;
  if (!allowClamp && (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom)) {
    return std::nullopt;
  }
  // The max with 1 stops a one-pixel-wide rect from dividing by zero; for example, x 600 in a rect
  // from 100 to 1100 gives 500 / 999.
  const double nx = static_cast<double>(x - rect.left) / std::max(rect.width() - 1, 1);
  const double ny = static_cast<double>(y - rect.top) / std::max(rect.height() - 1, 1);
  return NormalizedPoint{std::clamp(nx, 0.0, 1.0), std::clamp(ny, 0.0, 1.0)};
}

}  // namespace lumaro::remote
