#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "video/viewer/bgra_image.h"
#include "video/viewer/gpu_color_backend.h"
#include "video/viewer/nv12_image.h"

namespace lumaro::remote {

enum class ColorConversionMode : int {
  Automatic = 0,    // GPU with permanent CPU fallback (the receiver uses this)
  CpuOnly = 1,      // never creates a GPU backend
  GpuRequired = 2,  // GPU errors reach the caller
};

// Converts decoded NV12 pictures to BGRA, preferring a hardware GPU backend and
// falling back for good to nv12ToBgraCpu when the GPU is unavailable or, after
// eight consecutive conversions over 33 ms, when the CPU is clearly faster.
// Lines starting "Color conversion: CPU fallback" are warnings, others info.
// One thread (the Viewer's video thread) uses an instance.
class ColorConverter {
 public:
  using Clock = std::function<double()>;  // milliseconds, monotonic

  ColorConverter(ColorConversionMode mode, ColorLog log);
  // For tests: the backend factory and the clock that times conversions.
  ColorConverter(ColorConversionMode mode, ColorLog log, GpuColorBackendFactory factory,
                 Clock clock);
  ~ColorConverter();
  ColorConverter(const ColorConverter&) = delete;
  ColorConverter& operator=(const ColorConverter&) = delete;

  // Raises the H.264 size message or "Invalid color NV12 image size" for a bad
  // picture (planes not wellFormed()); in gpuRequired mode also any GPU error.
  // The result keeps ptsNs.
  BgraImage convert(const Nv12Image& image);

  // The same conversion into a caller-kept image (a recycled buffer from a
  // BgraImagePool): width, height, pixels and ptsNs are replaced. Same errors;
  // out's content is unspecified when it raises.
  void convert(const Nv12Image& image, BgraImage& out);

  // True when a GPU backend exists and has completed a conversion.
  bool usingGpu() const;

 private:
  void log(const std::string& line) const;
  void fallBack(const Nv12Image& image, const std::string& reason, BgraImage& out);

  ColorConversionMode mode_;
  ColorLog log_;
  GpuColorBackendFactory factory_;
  Clock clock_;
  std::unique_ptr<GpuColorBackend> gpu_;
  bool cpuFallback_ = false;
  bool announced_ = false;
  std::uint32_t slowFrames_ = 0;
};

}  // namespace lumaro::remote
