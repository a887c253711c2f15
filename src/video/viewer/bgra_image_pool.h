#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "video/viewer/bgra_image.h"

namespace lumaro::remote {

// Recycles the pixel buffers of converted pictures. A 1080p BGRA picture is
// 8 MB: a fresh buffer per picture pays for mapping and first-touch faults of
// every page, a recycled one is already resident.
//
// make() is called on one thread (the Viewer's video thread). The images it
// hands out may be shared across threads and dropped on any of them: when the
// last reference to an image goes, its buffer returns to the pool (kept only
// while the pool exists and holds fewer than `keep` spare buffers). An image is
// never reused while any reference to it remains, so shared images stay
// immutable.
class BgraImagePool {
 public:
  explicit BgraImagePool(std::size_t keep = 3);
  ~BgraImagePool();
  BgraImagePool(const BgraImagePool&) = delete;
  BgraImagePool& operator=(const BgraImagePool&) = delete;

  // An image of width x height with pixels sized width * height * 4 and
  // unspecified content (a recycled buffer when one is spare): the caller fills
  // all of it before sharing it. ptsNs is 0.
  std::shared_ptr<BgraImage> make(std::uint32_t width, std::uint32_t height);

  // Spare buffers held now (tests and statistics).
  std::size_t spare() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lumaro::remote
