#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace lumaro::remote {

// One decoded picture in NV12, BT.709 limited range, as a read-only view: rows
// of `width` luma bytes, `lumaStride` bytes apart, and height / 2 rows of
// `width` bytes of interleaved Cb Cr, `chromaStride` bytes apart. The planes
// may live in the decoder's own frame; `owner` keeps whatever holds them alive
// (a copy of the image shares it), so a picture needs no copy on its way from
// the decoder to the colour conversion. The bytes never change once the image
// is built.
//
// Each plane span covers its rows exactly: from the first byte of the first row
// to the last byte of the last row, without that row's padding, so its size is
// stride * (rows - 1) + width. width and height are the displayed size
// (cropping already applied), both even. ptsNs is the Host's presentation time
// chosen for the picture. `valid` is false when a decode call produced no
// picture; the other fields are then empty.
struct Nv12Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> luma;
  std::size_t lumaStride = 0;
  std::span<const std::uint8_t> chroma;
  std::size_t chromaStride = 0;
  std::shared_ptr<const void> owner;
  std::uint64_t ptsNs = 0;
  bool valid = false;

  // A valid picture over tight bytes (both strides = width): width * height
  // luma bytes, then the chroma rows. The image owns the bytes. A byte count
  // other than width * height * 3 / 2 gives planes that wellFormed() rejects.
  static Nv12Image fromTightBytes(std::uint32_t width, std::uint32_t height,
                                  std::vector<std::uint8_t> bytes, std::uint64_t ptsNs) {
    auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    const std::span<const std::uint8_t> all(*held);
    const std::size_t lumaBytes = std::min(all.size(), std::size_t{width} * height);
    Nv12Image image;
    image.width = width;
    image.height = height;
    image.luma = all.first(lumaBytes);
    image.lumaStride = width;
    image.chroma = all.subspan(lumaBytes);
    image.chromaStride = width;
    image.owner = std::move(held);
    image.ptsNs = ptsNs;
    image.valid = true;
    return image;
  }

  // Width and height non-zero and even, strides at least the width, and each
  // plane span exactly its rows' extent.
  bool wellFormed() const {
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) return false;
    if (lumaStride < width || chromaStride < width) return false;
    return luma.size() == lumaStride * (height - 1) + width &&
           chroma.size() == chromaStride * (height / 2 - 1) + width;
  }

  // The picture in tight form (luma rows, then chroma rows), for checks and
  // tools. Requires wellFormed().
  std::vector<std::uint8_t> tightBytes() const {
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{width} * height * 3 / 2);
    for (std::size_t y = 0; y < height; ++y) {
      const auto row = luma.subspan(y * lumaStride, width);
      out.insert(out.end(), row.begin(), row.end());
    }
    for (std::size_t y = 0; y < height / 2; ++y) {
      const auto row = chroma.subspan(y * chromaStride, width);
      out.insert(out.end(), row.begin(), row.end());
    }
    return out;
  }
};

}  // namespace lumaro::remote
