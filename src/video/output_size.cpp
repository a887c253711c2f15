/*
 * Chooses the pixel size of the encoded picture for one streaming run and checks it against the
 * H.264 size rule. computeOutputSize picks a logical target from the Host and Viewer point sizes
 * and converts it to Host pixels per axis. It then scales both Host pixel dimensions by one
 * factor, capped further when the stream is not wired. selectOutputSize passes the result through
 * requireH264Size, so an empty or too large size reaches the caller as kH264SizeMessage.
 */
#include "video/output_size.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lumaro::remote {

namespace {

constexpr std::uint64_t kMaxH264Pixels = 8'294'400;
constexpr double kUnwiredPixelBudget = 4'096'000.0;

bool usableDimension(std::uint32_t v) { return v >= 2 && v <= 16384; }
bool usable(std::uint32_t w, std::uint32_t h) { return usableDimension(w) && usableDimension(h); }

// Orders logical sizes by area, then longer side, then shorter side.
bool larger(std::uint32_t aw, std::uint32_t ah, std::uint32_t bw, std::uint32_t bh) {
  const std::uint64_t areaA = std::uint64_t{aw} * ah;
  const std::uint64_t areaB = std::uint64_t{bw} * bh;
  if (areaA != areaB) return areaA > areaB;
  const std::uint32_t longA = std::max(aw, ah), longB = std::max(bw, bh);
  if (longA != longB) return longA > longB;
  return std::min(aw, ah) > std::min(bw, bh);
}

// 675.0 floors to 675 and becomes 674; 1.9 floors to 1, becomes 0 and is raised to 2.
std::uint32_t evenAtLeastTwo(double scaled) {
  auto v = static_cast<std::uint32_t>(std::floor(scaled));
  v &= ~std::uint32_t{1};
  return std::max<std::uint32_t>(v, 2);
}

VideoSize computeOutputSize(const DisplayResolution& host, const DisplayResolution& viewer,
                            bool wired) {
  const bool hostPointsUsable = usable(host.pointWidth, host.pointHeight);
  const bool hostPixelsUsable = usable(host.pixelWidth, host.pixelHeight);
  const bool viewerUsable = usable(viewer.pointWidth, viewer.pointHeight);

  std::uint64_t tw = 0, th = 0;  // pixel target
  if (viewerUsable && !hostPointsUsable) {
    tw = viewer.pointWidth;
    th = viewer.pointHeight;
  } else {
    std::uint32_t logicalW = 0, logicalH = 0;
    if (hostPointsUsable) {
      logicalW = host.pointWidth;
      logicalH = host.pointHeight;
      if (viewerUsable &&
          larger(host.pointWidth, host.pointHeight, viewer.pointWidth, viewer.pointHeight)) {
        logicalW = viewer.pointWidth;
        logicalH = viewer.pointHeight;
      }
    }
    tw = logicalW;
    th = logicalH;
    if (hostPointsUsable && hostPixelsUsable) {
      // Per-axis minimum: a Viewer smaller in area but taller never enlarges the height.
      tw = std::uint64_t{std::min(host.pointWidth, logicalW)} * host.pixelWidth / host.pointWidth;
      th =
          std::uint64_t{std::min(host.pointHeight, logicalH)} * host.pixelHeight / host.pointHeight;
    }
  }

  // Returning zeros makes requireH264Size raise, which is the route every unusable input takes to
  // the caller.
  if (!hostPixelsUsable || tw < 2 || tw > 16384 || th < 2 || th > 16384) return {};
  const double nw = host.pixelWidth, nh = host.pixelHeight;
  // One factor for both axes keeps the aspect ratio, and the cap at 1.0 means the picture never
  // grows beyond the Host's pixels.
  double e = std::min({1.0, static_cast<double>(tw) / nw, static_cast<double>(th) / nh});
  // Caps the area at 4,096,000 pixels: for 3840x2160, sqrt(4096000/8294400) ≈ 0.7027 gives 2698.5
  // by 1517.9, which become 2698x1516.
  if (!wired) e = std::min(e, std::sqrt(kUnwiredPixelBudget / (nw * nh)));
  return {evenAtLeastTwo(e * nw), evenAtLeastTwo(e * nh)};
}

}  // namespace

bool isValidH264Size(std::uint32_t width, std::uint32_t height) {
  if ((width & 1) != 0 || (height & 1) != 0) return false;
  if (width < 2 || width > 8192 || height < 2 || height > 8192) return false;
  return std::uint64_t{width} * height <= kMaxH264Pixels;
}

void requireH264Size(std::uint32_t width, std::uint32_t height) {
  if (!isValidH264Size(width, height)) throw std::runtime_error(kH264SizeMessage);
}

VideoSize selectOutputSize(const DisplayResolution& host, const DisplayResolution& viewer,
                           bool wired) {
  const VideoSize size = computeOutputSize(host, viewer, wired);
  requireH264Size(size.width, size.height);
  return size;
}

}  // namespace lumaro::remote
