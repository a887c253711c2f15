#include "video/viewer/bgra_image_pool.h"

#include <mutex>
#include <utility>
#include <vector>

namespace lumaro::remote {

// What the pool and every image it handed out share: an image returns its
// buffer here from whichever thread drops it last, possibly after the pool
// itself is gone.
struct BgraImagePool::Shared {
  explicit Shared(std::size_t keepCount) : keep(keepCount) {}
  const std::size_t keep;
  mutable std::mutex mutex;
  std::vector<PixelBytes> spare;  // guarded by mutex
  bool open = true;               // guarded by mutex; false once the pool is destroyed

  void giveBack(PixelBytes pixels) {
    const std::lock_guard lock(mutex);
    if (open && spare.size() < keep) spare.push_back(std::move(pixels));
  }
};

BgraImagePool::BgraImagePool(std::size_t keep) : shared_(std::make_shared<Shared>(keep)) {}

BgraImagePool::~BgraImagePool() {
  const std::lock_guard lock(shared_->mutex);
  shared_->open = false;
  shared_->spare.clear();
}

std::shared_ptr<BgraImage> BgraImagePool::make(std::uint32_t width, std::uint32_t height) {
  const std::size_t bytes = std::size_t{width} * height * 4;
  auto image = std::make_unique<BgraImage>();
  {
    const std::lock_guard lock(shared_->mutex);
    // Prefer a buffer that already has the room: a resolution change is rare,
    // and a smaller buffer would have to grow (and be touched) anyway.
    std::vector<PixelBytes>& spare = shared_->spare;
    for (auto it = spare.begin(); it != spare.end(); ++it) {
      if (it->capacity() >= bytes) {
        image->pixels = std::move(*it);
        spare.erase(it);
        break;
      }
    }
  }
  image->width = width;
  image->height = height;
  image->pixels.resize(bytes);  // default-initialised: nothing is written here
  const std::shared_ptr<Shared> shared = shared_;
  return {image.release(), [shared](BgraImage* done) {
            const std::unique_ptr<BgraImage> owned(done);
            shared->giveBack(std::move(owned->pixels));
          }};
}

std::size_t BgraImagePool::spare() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->spare.size();
}

}  // namespace lumaro::remote
