#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumaro::remote {

// Resamples a straight-alpha BGRA image to targetWidth x targetHeight by area averaging:
// each target pixel is the mean of the source area it covers, weighted by how much of
// each source pixel lies inside it, so it works for shrinking and enlarging alike. Colours
// are averaged weighted by their alpha (as premultiplied values), so transparent pixels
// lend no colour to an edge. The same size returns a copy. Sizes must be at least 1.
std::vector<std::uint8_t> scaleAreaAverage(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t targetWidth,
                                           std::uint32_t targetHeight);

}  // namespace lumaro::remote
