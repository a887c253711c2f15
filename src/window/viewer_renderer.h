#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "video/viewer/bgra_image.h"

namespace lumaro::remote {

// Paints decoded images into the Viewer window's client area: scaled uniformly to fit
// (letterboxRect), centred on opaque black, the whole image with linear filtering.
// Owned by the window and used only on its UI thread. The platform device behind it is
// created on first use, logged with a banner line (renderer and driver), and recreated
// once after the platform reports that it was lost. An image object is uploaded at
// most once, into the existing texture when its size is unchanged; images are shared
// and immutable, so the renderer reads them without copying.
class ViewerRenderer {
 public:
  using Image = std::shared_ptr<const BgraImage>;

  virtual ~ViewerRenderer() = default;

  // Draws image (empty: black only) at the current client size and presents it without
  // waiting for vertical sync. False when nothing was presented and nothing is wrong (a
  // minimised or hidden window, no visible area). Raises std::runtime_error on failure,
  // "Invalid DirectX BGRA image" for an image whose size is outside 1..16384 or whose
  // pixel buffer is not width x height x 4 bytes.
  virtual bool present(const Image& image) = 0;

  // Draws image as present does and returns the drawn client-size pixels (tightly packed
  // BGRA, top-down, ptsNs of image or 0); width 0 when the window has no visible area.
  // Presents nothing. Same errors as present.
  virtual BgraImage readBack(const Image& image) = 0;

  // The platform lost the device or its render targets: the next present or readBack
  // drops the device and creates a new one (present logs why).
  virtual void noteDeviceLoss(std::string reason) = 0;

  // How many times image pixels went to the device (new textures and updates in place).
  virtual std::uint64_t uploadCount() const = 0;
};

}  // namespace lumaro::remote
