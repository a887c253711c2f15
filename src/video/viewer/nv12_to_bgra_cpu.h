#pragma once

#include "video/viewer/bgra_image.h"
#include "video/viewer/nv12_image.h"

namespace lumaro::remote {

// Exact integer BT.709 limited-range NV12 to full-range BGRA. For each pixel,
// with U and V the chroma pair of its 2x2 block and d = 298 (Y - 16):
//   B = (d + 541 (U - 128) + 128) >> 8
//   G = (d - 136 (V - 128) - 55 (U - 128) + 128) >> 8
//   R = (d + 459 (V - 128) + 128) >> 8
// each clamped to 0..255, A = 255. The result keeps the picture's ptsNs.
// Raises "Invalid NV12 display image" when width or height is zero or odd or the
// byte count is not width * height * 3 / 2. Pure; any thread.
BgraImage nv12ToBgraCpu(const Nv12Image& image);

// The same conversion into a caller-kept image whose pixels are resized to
// width * height * 4 (keeping their capacity): a display loop that recycles its
// buffers pays no allocation or first-touch page faults per picture. Same
// errors; out is unchanged when it raises.
void nv12ToBgraCpu(const Nv12Image& image, BgraImage& out);

namespace kernel_detail {
// The same conversion forced onto the portable (non-SIMD) row kernel, for tests.
BgraImage nv12ToBgraCpuPortable(const Nv12Image& image);
// The SSE2 row kernel, which processors without AVX2 use.
BgraImage nv12ToBgraCpuSse2(const Nv12Image& image);
}  // namespace kernel_detail

}  // namespace lumaro::remote
