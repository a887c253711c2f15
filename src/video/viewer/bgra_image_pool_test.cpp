/*
 * Checks that BgraImagePool hands a buffer out again only after the last shared_ptr to its image
 * is gone, on whichever thread that happens. The cases cover reuse by capacity, the `keep` bound,
 * images that outlive their pool, and CPU conversion into a recycled buffer. Buffer identity is
 * compared through pixels.data(), recorded while the image is alive.
 */
#include "video/viewer/bgra_image_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "video/viewer/color_converter.h"
#include "video/viewer/nv12_to_bgra_cpu.h"

namespace lumaro::remote {
namespace {

void fill(BgraImage& image, std::uint8_t value) {
  std::fill(image.pixels.begin(), image.pixels.end(), value);
}

TEST(BgraImagePool, ABufferReturnsOnlyAfterTheLastReferenceIsDropped) {
  BgraImagePool pool;
  std::shared_ptr<BgraImage> first = pool.make(64, 32);
  fill(*first, 7);
  const std::uint8_t* firstBuffer = first->pixels.data();
  // Shared as the receiver shares it: the window and the statistics hold it.
  std::shared_ptr<const BgraImage> window = first;
  std::shared_ptr<const BgraImage> stats = first;
  // stats still holds the image, so its deleter has not run and the buffer is not spare yet.
  first.reset();
  window.reset();

  const std::shared_ptr<BgraImage> second = pool.make(64, 32);
  EXPECT_NE(second->pixels.data(), firstBuffer) << "reused while still shown";
  // second had to get a fresh buffer, so the image stats holds must still read 7 everywhere.
  for (const std::uint8_t byte : stats->pixels) ASSERT_EQ(byte, 7) << "a shared image changed";

  stats.reset();
  EXPECT_EQ(pool.spare(), 1u);
  const std::shared_ptr<BgraImage> third = pool.make(64, 32);
  // The spare buffer's capacity is 64 * 32 * 4 = 8192 bytes, enough for the same size, so make
  // takes it and erases it from the list.
  EXPECT_EQ(third->pixels.data(), firstBuffer) << "the released buffer is recycled";
  EXPECT_EQ(third->width, 64u);
  EXPECT_EQ(third->height, 32u);
  EXPECT_EQ(third->pixels.size(), 64u * 32u * 4u);
  EXPECT_EQ(pool.spare(), 0u);
}

TEST(BgraImagePool, SizesKeepsAndOutlivesThePool) {
  struct Case {
    const char* name;
    std::uint32_t firstWidth, firstHeight, nextWidth, nextHeight;
    bool recycled;
  } const cases[] = {
      {"same size", 32, 16, 32, 16, true},
      {"smaller fits the buffer", 32, 16, 16, 16, true},
      {"larger needs a new buffer", 16, 16, 32, 16, false},
  };
  // Capacity decides reuse: 32 x 16 leaves 2048 bytes, enough for 16 x 16 (1024) but not the other
  // way round.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BgraImagePool pool;
    const std::uint8_t* buffer = nullptr;
    {
      const auto image = pool.make(c.firstWidth, c.firstHeight);
      buffer = image->pixels.data();
    }
    const auto next = pool.make(c.nextWidth, c.nextHeight);
    EXPECT_EQ(next->pixels.size(), std::size_t{c.nextWidth} * c.nextHeight * 4);
    // In the larger case the old buffer stays in the spare list, so the new allocation cannot
    // share its address.
    EXPECT_EQ(next->pixels.data() == buffer, c.recycled);
  }

  BgraImagePool bounded(2);
  {
    std::vector<std::shared_ptr<BgraImage>> many;
    // Five buffers exist at once; when the vector goes, giveBack keeps the first two and the rest
    // are freed.
    for (int i = 0; i < 5; ++i) many.push_back(bounded.make(8, 8));
  }
  EXPECT_EQ(bounded.spare(), 2u) << "at most `keep` spare buffers";

  // An image shown after its receiver (and pool) is gone is simply freed.
  std::shared_ptr<const BgraImage> survivor;
  {
    BgraImagePool shortLived;
    auto image = shortLived.make(8, 8);
    fill(*image, 3);
    // The pool's destructor closes Shared, but the deleter's copy keeps Shared alive, so the later
    // reset frees the buffer instead of storing it.
    survivor = std::move(image);
  }
  EXPECT_EQ(survivor->pixels[0], 3);
  survivor.reset();
}

TEST(BgraImagePool, ImagesDroppedOnAnotherThreadComeBack) {
  BgraImagePool pool(4);
  std::vector<std::shared_ptr<const BgraImage>> shown;
  for (int i = 0; i < 4; ++i) shown.push_back(pool.make(16, 16));
  // The lambda holds the only references, so every deleter runs on the other thread.
  std::thread window([held = std::move(shown)]() mutable { held.clear(); });
  window.join();
  EXPECT_EQ(pool.spare(), 4u);
}

// Converting into recycled buffers gives the same bytes as fresh conversions.
TEST(BgraImagePool, RecycledConversionsAreBitExact) {
  // With keep 1, each iteration's image returns its buffer at the end of the loop body and the
  // next make reuses it.
  BgraImagePool pool(1);
  ColorConverter converter(ColorConversionMode::CpuOnly, {});
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::uint8_t> bytes(32 * 16 * 3 / 2);
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      bytes[b] = static_cast<std::uint8_t>(b * 37 + i * 101);
    }
    const Nv12Image nv12 = Nv12Image::fromTightBytes(32, 16, std::move(bytes), 100 + i);
    const auto image = pool.make(32, 16);
    fill(*image, 0xAB);  // stale content a recycled buffer may carry
    const std::uint8_t* buffer = image->pixels.data();
    converter.convert(nv12, *image);
    EXPECT_EQ(image->pixels.data(), buffer) << "converted into the pooled buffer itself";
    const BgraImage expected = nv12ToBgraCpu(nv12);
    EXPECT_EQ(image->pixels, expected.pixels);
    EXPECT_EQ(image->ptsNs, 100u + i);
  }
}

}  // namespace
}  // namespace lumaro::remote
