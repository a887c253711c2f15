#pragma once

#include <cstdint>
#include <vector>

#include "video/host/desktop_frame.h"
#include "video/output_size.h"

namespace lumaro::remote::scale_detail {

// Source position of one output row or column, computed exactly as the
// scaler's double formula so every weight is the same double it uses.
struct Tap {
  std::uint32_t i0 = 0;
  std::uint32_t i1 = 0;
  double f = 0.0;          // weight of i1
  double oneMinusF = 0.0;  // weight of i0
};

// v = (i + 0.5) * source / target - 0.5 clamped to [0, source - 1]; i0 = floor(v),
// i1 = min(i0 + 1, source - 1), f = v - i0.
std::vector<Tap> makeTaps(std::uint32_t source, std::uint32_t target);

// The designed double formula for one channel of one output pixel, rounded as
// lround rounds (the values are never negative).
std::uint8_t exactChannel(const DesktopFrame& image, const Tap& column, const Tap& row,
                          int channel);

// floor(x / k) == (mulhi16(x, magic) >> shift) for every x in 0..32767.
struct Divider {
  std::uint16_t magic = 0;
  int shift = 0;
};
// For an even k in 2..128.
Divider dividerFor(std::uint32_t k);

// One axis of a rational ratio: each weight of i1 is numerator / denominator
// exactly, and the double weights differ from it only by rounding.
struct RationalAxis {
  std::uint32_t denominator = 0;
  std::vector<std::uint8_t> numerator;  // weight of i1 in units of 1 / denominator
  std::vector<std::uint8_t> exact;      // both double weights are multiples of 1 / 128
  bool allExact = true;
};

// Which kernels the integer route may use; tests force each one.
enum class RationalKernel { Best, Avx2, Avx512 };

// The integer route for horizontal taps that repeat with a short period (as at
// 4:3, 3 outputs from every 4 inputs), with fixed byte shuffles over whole
// AVX-512 vectors. Returns false, writing nothing, when the taps do not repeat
// or the processor lacks AVX-512 BW, VBMI and VBMI2.
bool scalePeriodicAvx512(const DesktopFrame& image, VideoSize target,
                         const std::vector<Tap>& columns, const std::vector<Tap>& rows,
                         const RationalAxis& columnAxis, const RationalAxis& rowAxis,
                         const Divider& divider, std::uint8_t* out);

// Scales in exact integer arithmetic when the source-to-target ratio of each
// axis is a fraction whose weights are multiples of 1 / D (D = twice its
// reduced denominator, Dx * Dy <= 128), as for 4:3 and 2:1. out holds
// target.width * target.height * 4 bytes. Returns false, writing nothing, when
// the ratios do not qualify or the processor lacks AVX2 (or, when kernel forces
// Avx512, when that kernel cannot take them).
bool scaleRational(const DesktopFrame& image, VideoSize target, const std::vector<Tap>& columns,
                   const std::vector<Tap>& rows, std::uint8_t* out,
                   RationalKernel kernel = RationalKernel::Best);

}  // namespace lumaro::remote::scale_detail
