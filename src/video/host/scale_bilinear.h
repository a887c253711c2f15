#pragma once

#include "video/host/desktop_frame.h"
#include "video/host/desktop_image.h"
#include "video/output_size.h"

namespace lumaro::remote {

// Shrinks a captured picture to target with bilinear sampling at pixel centres.
// Each channel of output pixel (x, y) is
//   lround((1 - fy) * ((1 - fx) * P(y0, x0) + fx * P(y0, x1))
//          + fy * ((1 - fx) * P(y1, x0) + fx * P(y1, x1)))
// in double precision, with v = (y + 0.5) * source.height / target.height - 0.5
// clamped to [0, source.height - 1], y0 = floor(v), y1 = min(y0 + 1, h - 1),
// fy = v - y0 (and the same across the width). Returns a copy when the sizes are
// equal. Raises the H.264 size message when target fails isValidH264Size and
// "Invalid desktop scaling dimensions/buffer" when a source dimension is outside
// 2..16384, the target is larger than the source in either dimension, or the
// pixel buffer is not exactly width * height * 4 bytes. Pure; any thread.
DesktopImage scaleBilinear(const DesktopImage& image, VideoSize target);

// The same scaling into a caller-kept image whose pixels are resized to
// target.width * target.height * 4 (keeping their capacity), so a streaming
// loop pays no allocation or clearing per picture. Same errors; out is
// unchanged when it raises. out may be the image itself.
void scaleBilinear(const DesktopImage& image, VideoSize target, DesktopImage& out);

// The same scaling read in place from a lent picture whose rows are frame.pitch
// bytes apart (a capture's shared-memory image), so the streaming loop copies
// nothing before it scales. Raises "Invalid desktop scaling dimensions/buffer"
// as above, and when the pitch is less than width * 4 or the pixels end before
// the last row does. out must not hold the frame's pixels.
void scaleBilinear(const DesktopFrame& frame, VideoSize target, DesktopImage& out);

namespace kernel_detail {
// The same scaling forced onto the portable (non-SIMD) kernels, for tests.
DesktopImage scaleBilinearPortable(const DesktopImage& image, VideoSize target);
// The double-precision kernels (vectorised where the processor allows), never
// the exact integer route for rational ratios.
DesktopImage scaleBilinearDouble(const DesktopImage& image, VideoSize target);
}  // namespace kernel_detail

}  // namespace lumaro::remote
