#pragma once

#include "video/viewer/bgra_image.h"
#include "video/viewer/nv12_image.h"

namespace lumaro::remote {

// Exact integer BT.709 limited-range NV12 to full-range BGRA. For each pixel,
// with U and V the chroma pair of its 2x2 block and d = 298 (Y - 16):
//   B = (d + 541 (U - 128) + 128) >> 8
//   G = (d - 136 (V - 128) - 55 (U - 128) + 128) >> 8
//   R = (d + 459 (V - 128) + 128) >> 8
// each clamped to 0..255, A = 255. The result keeps the picture's ptsNs. The
// planes are read through their strides, so a decoder's padded frame converts
// in place. Raises "Invalid NV12 display image" when the image is not
// wellFormed() (width or height zero or odd, a stride below the width, a plane
// span of another size than its rows). Pure; any thread.
BgraImage nv12ToBgraCpu(const Nv12Image& image);

// The same conversion into a caller-kept image whose pixels are resized to
// width * height * 4 (keeping their capacity): a display loop that recycles its
// buffers pays no allocation or first-touch page faults per picture. Same
// errors; out is unchanged when it raises.
void nv12ToBgraCpu(const Nv12Image& image, BgraImage& out);

namespace kernel_detail {
// The same conversion forced onto one row kernel, for tests and benchmarks. The
// fastest one the processor runs is what nv12ToBgraCpu uses.
enum class Nv12Kernel {
  Portable,   // plain C++
  Sse2,       // every x86-64
  Avx2,       // 16 pixels a step
  Avx512Vbmi  // 32 pixels a step; AVX-512BW with VBMI's byte permutes
};
// True when this processor can run the kernel.
bool nv12KernelSupported(Nv12Kernel kernel);
// Raises std::logic_error for a kernel the processor cannot run.
BgraImage nv12ToBgraCpuWith(Nv12Kernel kernel, const Nv12Image& image);
void nv12ToBgraCpuWith(Nv12Kernel kernel, const Nv12Image& image, BgraImage& out);
BgraImage nv12ToBgraCpuPortable(const Nv12Image& image);
}  // namespace kernel_detail

}  // namespace lumaro::remote
