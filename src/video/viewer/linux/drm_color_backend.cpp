#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "video/viewer/gpu_color_backend.h"

namespace lumaro::remote {

namespace {

// A hardware GPU shows up as a DRM render node; without one, the only OpenGL
// available is a software rasteriser (llvmpipe, softpipe).
bool hasRenderNode() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<GpuColorBackend> openGpuColorBackend(std::uint32_t, std::uint32_t,
                                                     const ColorLog&) {
  if (!hasRenderNode()) throw std::runtime_error("Software GPU is not hardware color conversion");
  // The OpenGL ES / EGL conversion for machines with a hardware GPU is not built
  // yet; the converter falls back to the exact CPU path with this reason.
  throw std::runtime_error("Hardware GPU color conversion is not available in this build");
}

}  // namespace lumaro::remote
