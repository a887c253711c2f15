#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace lumaro::remote {

// The platform's PNG codec for 8-bit BGRA images with straight alpha (libpng on Linux).
// Every failure raises std::runtime_error "Cursor PNG conversion failed".

// A PNG of width x height pixels, rows of width * 4 bytes, top-down.
std::vector<std::uint8_t> encodeBgraPng(std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> bgra);

struct BgraPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, top-down
};

// Decodes a PNG of any colour type into BGRA. checkSize sees the PNG's size from its
// header before any pixel is decoded and raises to refuse it (its error passes through).
BgraPicture decodeBgraPng(std::span<const std::uint8_t> png,
                          const std::function<void(std::uint32_t, std::uint32_t)>& checkSize);

}  // namespace lumaro::remote
