#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "video/viewer/bgra_image.h"
#include "video/viewer/nv12_image.h"

namespace lumaro::remote {

// Receives one diagnostic text line; may be empty.
using ColorLog = std::function<void(const std::string&)>;

// A hardware colour conversion for one picture size: NV12 BT.709 limited range
// in, full-range BGRA of the same size read back to memory. Used only on the
// Viewer's video thread by ColorConverter, which owns it.
class GpuColorBackend {
 public:
  virtual ~GpuColorBackend() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Converts one picture of this backend's size; raises on any failure.
  virtual BgraImage convert(const Nv12Image& image) = 0;
  // True once a conversion has completed.
  virtual bool used() const = 0;
};

using GpuColorBackendFactory = std::function<std::unique_ptr<GpuColorBackend>(
    std::uint32_t width, std::uint32_t height, const ColorLog& log)>;

// The platform's backend for width x height. Raises "Software GPU is not hardware
// color conversion" when the machine offers no hardware GPU to convert with.
std::unique_ptr<GpuColorBackend> openGpuColorBackend(std::uint32_t width, std::uint32_t height,
                                                     const ColorLog& log);

}  // namespace lumaro::remote
