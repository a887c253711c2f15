#include "video/viewer/h264_decoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "video/access_unit_normalizer.h"
#include "video/output_size.h"
#include "video/viewer/default_init_allocator.h"
#include "video/viewer/h264_decoder_backend.h"

namespace lumaro::remote {
namespace {

constexpr std::size_t kMaxConfigurationBytes = 65'536;
constexpr std::int64_t kMaxStride = 32'768;
constexpr unsigned kMaxOutputLogLines = 5;
// H.264 codes whole 16x16 macroblocks and crops the rest, so the coded picture
// of a size that passes the frame size rule may be up to 15 pixels larger in
// each direction.
constexpr std::uint32_t kMaxCodedDimension = 8192 + 15;
constexpr std::uint64_t kMaxCodedPixels = 8'294'400ULL + 15ULL * (8192 + 8192) + 225;

[[noreturn]] void raise(const char* text) { throw std::runtime_error(text); }

void requireCodedSize(std::uint32_t width, std::uint32_t height) {
  const bool valid = width % 2 == 0 && height % 2 == 0 && width >= 2 && height >= 2 &&
                     width <= kMaxCodedDimension && height <= kMaxCodedDimension &&
                     std::uint64_t{width} * height <= kMaxCodedPixels;
  if (!valid) raise(kH264SizeMessage);
}

// Bytes needed from a plane's first byte to the end of its last used row.
bool holds(std::size_t available, std::int64_t stride, std::uint32_t rows, std::uint32_t rowBytes) {
  return std::uint64_t(stride) * (rows - 1) + rowBytes <= available;
}

// The chroma of a planar picture: the frame its luma lives in, and its Cb Cr
// rows interleaved. Not cleared when sized: every byte is written.
struct PlanarOwner {
  std::shared_ptr<const void> frame;
  std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>> chroma;
};

// One row's `pairs` Cb and Cr bytes into Cb Cr pairs; SSE2, which every x86-64
// has, 16 pairs a step.
void interleaveChromaRow(const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* out,
                         std::size_t pairs) {
  std::size_t x = 0;
  for (; x + 16 <= pairs; x += 16) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(u, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(u, v));
  }
  for (; x < pairs; ++x) {
    out[2 * x] = cb[x];
    out[2 * x + 1] = cr[x];
  }
}

}  // namespace

H264Decoder::H264Decoder(DecoderLog log) : log_(std::move(log)) {}

H264Decoder::~H264Decoder() {
  log_ = {};
  pending_.clear();
  configuration_.clear();
  backend_.reset();
}

void H264Decoder::log(const std::string& line) const {
  if (log_) log_(line);
}

void H264Decoder::configure(std::span<const std::uint8_t> configuration) {
  if (configuration.empty() || configuration.size() > kMaxConfigurationBytes) {
    raise("Invalid H264 configuration size");
  }
  const H264AccessUnit unit = normalizeAccessUnit(configuration);
  if (unit.parameterSets.empty() || unit.parameterSets != unit.bytes) {
    raise("Windows requires H264 SPS/PPS configuration, not HEVC");
  }
  if (backend_ && unit.parameterSets == configuration_) return;

  backend_.reset();
  backend_ = platform::openH264DecoderBackend();
  configuration_ = unit.parameterSets;
  displayWidth_ = displayHeight_ = codedWidth_ = codedHeight_ = 0;
  submitted_ = false;
  pending_.clear();
  bFrames_ = false;
  outputLogCount_ = 0;
}

std::uint64_t H264Decoder::choosePresentationTime(bool hasTime, std::int64_t time100ns) {
  if (pending_.empty()) raise("Unmatched H264 output");
  auto chosen = pending_.end();
  if (hasTime && time100ns >= 0) {
    chosen = std::find_if(pending_.begin(), pending_.end(), [&](std::uint64_t pts) {
      return pts / 100 == static_cast<std::uint64_t>(time100ns);
    });
  }
  if (chosen == pending_.end()) {
    // min_element keeps the earliest submitted among equal times.
    chosen = bFrames_ ? std::min_element(pending_.begin(), pending_.end()) : pending_.begin();
  }
  const std::uint64_t pts = *chosen;
  if (log_ && outputLogCount_ < kMaxOutputLogLines) {
    log("H.264 decoder output: mfPts100ns=" + std::to_string(hasTime ? time100ns : 0) +
        " wirePtsNs=" + std::to_string(pts) + " pending=" + std::to_string(pending_.size()));
    ++outputLogCount_;
  }
  pending_.erase(chosen);
  return pts;
}

Nv12Image H264Decoder::decode(std::span<const std::uint8_t> accessUnit, std::uint64_t ptsNs) {
  if (!backend_ || configuration_.empty()) raise("H264 decoder requires configuration");
  const H264AccessUnit unit = normalizeAccessUnit(accessUnit);
  if (!unit.hasPicture) raise("H264 viewer requires a picture");
  if (unit.hasBSlice && !bFrames_) {
    bFrames_ = true;
    log("H.264 B-frame detected; decoder presentation-order timestamps enabled");
  }
  // A stream can only be joined at an IDR.
  if (!submitted_ && !unit.idr) return {};

  if (pending_.size() >= kMaxPending) raise("H264 decoder output stalled");
  const std::span<const std::uint8_t> prefix =
      submitted_ ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>(configuration_);
  backend_->submit(prefix, unit.bytes, static_cast<std::int64_t>(ptsNs / 100), unit.idr);
  submitted_ = true;
  pending_.push_back(ptsNs);

  platform::DecodedPictureView view;
  if (!backend_->receive(view)) return {};

  // The picture's geometry, checked on every picture because the stream may
  // change it at any IDR.
  requireCodedSize(view.codedWidth, view.codedHeight);
  if (view.cropLeft != 0 || view.cropTop != 0 || view.cropRight >= view.codedWidth ||
      view.cropBottom >= view.codedHeight) {
    raise("Unsupported H264 display aperture");
  }
  codedWidth_ = view.codedWidth;
  codedHeight_ = view.codedHeight;
  displayWidth_ = view.codedWidth - view.cropRight;
  displayHeight_ = view.codedHeight - view.cropBottom;
  requireH264Size(displayWidth_, displayHeight_);

  const std::int64_t minChromaStride =
      view.interleavedChroma ? std::int64_t{codedWidth_} : std::int64_t{codedWidth_} / 2;
  const int chromaPlanes = view.interleavedChroma ? 1 : 2;
  if (view.strides[0] < std::int64_t{codedWidth_} || view.strides[0] > kMaxStride) {
    raise("Invalid H264 NV12 stride");
  }
  for (int p = 1; p <= chromaPlanes; ++p) {
    if (view.strides[p] < minChromaStride || view.strides[p] > kMaxStride) {
      raise("Invalid H264 NV12 stride");
    }
  }
  bool complete = view.planes[0] != nullptr &&
                  holds(view.available[0], view.strides[0], codedHeight_, codedWidth_);
  for (int p = 1; p <= chromaPlanes; ++p) {
    complete = complete && view.planes[p] != nullptr &&
               holds(view.available[p], view.strides[p], codedHeight_ / 2,
                     static_cast<std::uint32_t>(minChromaStride));
  }
  if (!complete) raise("Truncated decoded NV12");

  Nv12Image image;
  image.ptsNs = choosePresentationTime(view.hasTime, view.time100ns);
  image.width = displayWidth_;
  image.height = displayHeight_;
  const std::size_t width = displayWidth_;
  const std::size_t height = displayHeight_;
  // The strides were checked positive above; the spans end at the last
  // displayed row's last byte, which holds() showed lies inside the buffer.
  const auto lumaStride = static_cast<std::size_t>(view.strides[0]);
  image.luma = {view.planes[0], lumaStride * (height - 1) + width};
  image.lumaStride = lumaStride;
  if (view.interleavedChroma) {
    const auto chromaStride = static_cast<std::size_t>(view.strides[1]);
    image.chroma = {view.planes[1], chromaStride * (height / 2 - 1) + width};
    image.chromaStride = chromaStride;
    image.owner = view.owner;
  } else {
    // Planar Cb and Cr: the one conversion NV12 needs, into the picture's own
    // buffer, which also holds on to the frame its luma lives in.
    auto held = std::make_shared<PlanarOwner>();
    held->frame = view.owner;
    held->chroma.resize(width * height / 2);
    for (std::size_t y = 0; y < height / 2; ++y) {
      interleaveChromaRow(view.planes[1] + static_cast<std::int64_t>(y) * view.strides[1],
                          view.planes[2] + static_cast<std::int64_t>(y) * view.strides[2],
                          held->chroma.data() + y * width, width / 2);
    }
    image.chroma = held->chroma;
    image.chromaStride = width;
    image.owner = std::move(held);
  }
  if (!view.owner) {
    // A backend whose planes are reused by its next call: keep a copy.
    std::vector<std::uint8_t> tight = image.tightBytes();
    image = Nv12Image::fromTightBytes(image.width, image.height, std::move(tight), image.ptsNs);
  }
  image.valid = true;
  return image;
}

}  // namespace lumaro::remote
