/*
 * Converts NV12 pictures to BGRA on a GPU backend built lazily for the current picture size, or
 * with nv12ToBgraCpu once cpuFallback_ is set; nothing clears that flag. A backend error drops the
 * backend and, unless the mode is GpuRequired, sets the flag. After a backend's first conversion
 * is announced, each GPU conversion is timed, and a run of slow ones triggers a one-off CPU
 * comparison that can also set it.
 */
#include "video/viewer/color_converter.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/steady_time.h"
#include "video/output_size.h"
#include "video/viewer/nv12_to_bgra_cpu.h"

namespace lumaro::remote {

namespace {

constexpr double kSlowGpuMs = 33.0;
// slowFrames_ must exceed 7, so the comparison happens on the eighth slow conversion in a row.
constexpr std::uint32_t kSlowFramesBeforeComparison = 7;  // the eighth slow one compares

// Clock values are milliseconds, so the nanosecond steady time is divided by 1e6.
double steadyMs() { return static_cast<double>(base::steadyNowNs()) / 1e6; }

// The CPU conversion into out's own buffer (recycled when it comes from a
// pool: no fresh pages to fault in).
void convertOnCpu(const Nv12Image& image, BgraImage& out) { nv12ToBgraCpu(image, out); }

std::string sixDecimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

}  // namespace

ColorConverter::ColorConverter(ColorConversionMode mode, ColorLog log)
    : ColorConverter(mode, std::move(log), openGpuColorBackend, steadyMs) {}

ColorConverter::ColorConverter(ColorConversionMode mode, ColorLog log,
                               GpuColorBackendFactory factory, Clock clock)
    : mode_(mode),
      log_(std::move(log)),
      factory_(std::move(factory)),
      clock_(clock ? std::move(clock) : Clock(steadyMs)),
      cpuFallback_(mode == ColorConversionMode::CpuOnly) {}

ColorConverter::~ColorConverter() = default;

void ColorConverter::log(const std::string& line) const {
  if (log_) log_(line);
}

bool ColorConverter::usingGpu() const { return gpu_ && gpu_->used(); }

void ColorConverter::fallBack(const Nv12Image& image, const std::string& reason, BgraImage& out) {
  cpuFallback_ = true;
  log("Color conversion: CPU fallback; GPU unavailable: " + reason);
  convertOnCpu(image, out);
}

BgraImage ColorConverter::convert(const Nv12Image& image) {
  BgraImage out;
  convert(image, out);
  return out;
}

void ColorConverter::convert(const Nv12Image& image, BgraImage& out) {
  // Both checks come before any backend work, so a bad picture never creates a backend.
  requireH264Size(image.width, image.height);
  if (!image.wellFormed()) {
    throw std::runtime_error("Invalid color NV12 image size");
  }
  if (cpuFallback_) {
    convertOnCpu(image, out);
    return;
  }

  double gpuMs = 0.0;
  try {
    // A size change replaces the backend and clears announced_, so the new backend is announced
    // and its first conversion is not counted.
    if (!gpu_ || gpu_->width() != image.width || gpu_->height() != image.height) {
      gpu_.reset();
      announced_ = false;
      // Thrown so that a missing factory takes the same path as a backend failure.
      if (!factory_) throw std::runtime_error("Software GPU is not hardware color conversion");
      gpu_ = factory_(image.width, image.height, log_);
    }
    const double start = clock_();
    out = gpu_->convert(image);
    // The backend's image replaces out whole, so the pts is set from the input afterwards.
    out.ptsNs = image.ptsNs;
    gpuMs = clock_() - start;
  } catch (const std::exception& e) {
    gpu_.reset();
    // gpu_ is already reset, so the next call in GpuRequired mode builds a new backend.
    if (mode_ == ColorConversionMode::GpuRequired) throw;
    fallBack(image, e.what(), out);
    return;
  }

  if (mode_ == ColorConversionMode::Automatic && announced_) {
    slowFrames_ = gpuMs > kSlowGpuMs ? slowFrames_ + 1 : 0;
    if (slowFrames_ > kSlowFramesBeforeComparison) {
      slowFrames_ = 0;
      const double start = clock_();
      BgraImage cpu;
      convertOnCpu(image, cpu);
      const double cpuMs = clock_() - start;
      // Example: gpuMs 40 gives a limit of 30, so cpuMs 10 falls back while cpuMs 30 keeps the
      // GPU.
      if (gpuMs * 0.75 > cpuMs) {
        cpuFallback_ = true;
        gpu_.reset();
        log("Color conversion: CPU fallback; sustained GPU readback slowdown, gpuMs=" +
            sixDecimals(gpuMs) + " cpuMs=" + sixDecimals(cpuMs));
        out = std::move(cpu);
        return;
      }
    }
  }
  if (!announced_) {
    log("Color conversion: D3D11 hardware Video Processor MFT, verified GPU output; includes NV12 "
        "upload and BGRA readback");
    announced_ = true;
  }
}

}  // namespace lumaro::remote
