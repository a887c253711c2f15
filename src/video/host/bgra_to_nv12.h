#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumaro::remote {

// Converts a BGRA picture (pixel (x, y) at y * pitch + x * 4) to NV12 in BT.709
// limited range: a width * height luma plane, then height / 2 rows of
// interleaved Cb Cr, both with stride width. Integer arithmetic only:
//   Y  = ((47 R + 157 G + 16 B + 128) >> 8) + 16
//   Cb = ((113 SB - 87 SG - 26 SR + 512) >> 10) + 128   (sums over each 2x2 block)
//   Cr = ((112 SR - 102 SG - 10 SB + 512) >> 10) + 128
// Alpha is ignored. Raises the H.264 size message when the size fails
// isValidH264Size, and "Invalid BGRA pitch/size" when pitch < width * 4 or the
// buffer is shorter than width * 4 + pitch * (height - 1). Pure; any thread.
std::vector<std::uint8_t> bgraToNv12(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, std::size_t pitch);

// The same conversion into a caller-kept buffer, resized to width * height * 3 / 2:
// a streaming loop that keeps one buffer per run pays no allocation or clearing
// per picture. Same errors; out is unchanged when it raises.
void bgraToNv12(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                std::size_t pitch, std::vector<std::uint8_t>& out);

namespace kernel_detail {
// The same conversion forced onto the portable (non-SIMD) row kernel, so tests
// can prove both paths give the same bytes on any machine.
std::vector<std::uint8_t> bgraToNv12Portable(std::span<const std::uint8_t> pixels,
                                             std::uint32_t width, std::uint32_t height,
                                             std::size_t pitch);
}  // namespace kernel_detail

}  // namespace lumaro::remote
