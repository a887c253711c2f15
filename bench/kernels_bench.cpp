// Per-picture cost of the pixel kernels against libyuv (and libswscale for the
// scaler), measured in the same run. libyuv's "ARGB" is B, G, R, A in memory,
// the same layout as ours.
//
// Both sides of every comparison get the same buffer handling: "kept" writes
// into an output buffer allocated once before the loop (what a streaming loop
// does), "new" allocates the output of the same type per call on both sides.
// Run with interleaved repetitions and read the medians:
//   kernels_bench --benchmark_enable_random_interleaving=true
//                 --benchmark_repetitions=15 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "video/host/bgra_to_nv12.h"
#include "video/host/scale_bilinear.h"
#include "video/viewer/nv12_to_bgra_cpu.h"

namespace {

using namespace lumaro::remote;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

std::vector<std::uint8_t> randomBytes(std::size_t n) {
  std::mt19937 rng(42);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// A desktop-like picture: flat window areas, a few gradients and text-like
// strokes, the content the scaler meets in practice.
std::vector<std::uint8_t> desktopBytes(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> v(std::size_t{w} * h * 4);
  std::mt19937 rng(7);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &v[(std::size_t{y} * w + x) * 4];
      const bool panel = (x / 320 + y / 240) % 2 == 0;
      const bool text = y % 24 < 12 && x % 9 < 2 + (rng() % 2);
      const auto base = static_cast<std::uint8_t>(panel ? 236 : 40 + (x * 160) / w);
      p[0] = text ? 20 : base;
      p[1] = text ? 20 : static_cast<std::uint8_t>(base + (panel ? 2 : 10));
      p[2] = text ? 20 : static_cast<std::uint8_t>(panel ? 240 : 90);
      p[3] = 255;
    }
  }
  return v;
}

enum Buffer : std::int64_t { kKept = 0, kNew = 1 };

void bufferArg(benchmark::internal::Benchmark* b) {
  b->Arg(kKept)->Arg(kNew)->ArgName("new")->Unit(benchmark::kMicrosecond);
}

// ---- BGRA -> NV12 (Host, every picture) ----

void BM_BgraToNv12_Ours(benchmark::State& state) {
  const auto bgra = randomBytes(std::size_t{kWidth} * kHeight * 4);
  std::vector<std::uint8_t> nv12;
  bgraToNv12(bgra, kWidth, kHeight, kWidth * 4, nv12);
  for (auto _ : state) {
    if (state.range(0) == kNew) {
      nv12 = bgraToNv12(bgra, kWidth, kHeight, kWidth * 4);
    } else {
      bgraToNv12(bgra, kWidth, kHeight, kWidth * 4, nv12);
    }
    benchmark::DoNotOptimize(nv12.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BgraToNv12_Ours)->Apply(bufferArg);

void BM_BgraToNv12_Libyuv(benchmark::State& state) {
  const auto bgra = randomBytes(std::size_t{kWidth} * kHeight * 4);
  std::vector<std::uint8_t> nv12(std::size_t{kWidth} * kHeight * 3 / 2);
  for (auto _ : state) {
    // The same allocation as ours: a zero-filled std::vector per call.
    if (state.range(0) == kNew) nv12 = std::vector<std::uint8_t>(nv12.size());
    libyuv::ARGBToNV12(bgra.data(), kWidth * 4, nv12.data(), kWidth,
                       nv12.data() + std::size_t{kWidth} * kHeight, kWidth, kWidth, kHeight);
    benchmark::DoNotOptimize(nv12.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BgraToNv12_Libyuv)->Apply(bufferArg);

void BM_BgraToNv12_OursPortable(benchmark::State& state) {
  const auto bgra = randomBytes(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    auto nv12 = kernel_detail::bgraToNv12Portable(bgra, kWidth, kHeight, kWidth * 4);
    benchmark::DoNotOptimize(nv12.data());
  }
}
BENCHMARK(BM_BgraToNv12_OursPortable)->Unit(benchmark::kMicrosecond);

// ---- NV12 -> BGRA (Viewer CPU path, every picture) ----

Nv12Image randomNv12() {
  return Nv12Image::fromTightBytes(kWidth, kHeight,
                                   randomBytes(std::size_t{kWidth} * kHeight * 3 / 2), 0);
}

void BM_Nv12ToBgra_Ours(benchmark::State& state) {
  const Nv12Image img = randomNv12();
  BgraImage out;
  nv12ToBgraCpu(img, out);
  for (auto _ : state) {
    if (state.range(0) == kNew) {
      out = nv12ToBgraCpu(img);
    } else {
      nv12ToBgraCpu(img, out);
    }
    benchmark::DoNotOptimize(out.pixels.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Nv12ToBgra_Ours)->Apply(bufferArg);

void BM_Nv12ToBgra_Libyuv(benchmark::State& state) {
  const Nv12Image img = randomNv12();
  // The same buffer type as ours: not cleared when sized.
  PixelBytes out(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    if (state.range(0) == kNew) out = PixelBytes(out.size());
    libyuv::NV12ToARGB(img.luma.data(), static_cast<int>(img.lumaStride), img.chroma.data(),
                       static_cast<int>(img.chromaStride), out.data(), kWidth * 4, kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Nv12ToBgra_Libyuv)->Apply(bufferArg);

void BM_Nv12ToBgra_OursPortable(benchmark::State& state) {
  const Nv12Image img = randomNv12();
  for (auto _ : state) {
    auto out = kernel_detail::nv12ToBgraCpuPortable(img);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_Nv12ToBgra_OursPortable)->Unit(benchmark::kMicrosecond);

// Each SIMD kernel forced, into a kept buffer (compare with the kept libyuv
// line): nv12ToBgraCpu runs the widest one the processor supports, the others
// are what processors without it get.
void BM_Nv12ToBgra_OursKernel(benchmark::State& state) {
  const auto kernel = static_cast<kernel_detail::Nv12Kernel>(state.range(0));
  if (!kernel_detail::nv12KernelSupported(kernel)) {
    state.SkipWithError("kernel not supported by this processor");
    return;
  }
  const Nv12Image img = randomNv12();
  BgraImage out;
  kernel_detail::nv12ToBgraCpuWith(kernel, img, out);
  for (auto _ : state) {
    kernel_detail::nv12ToBgraCpuWith(kernel, img, out);
    benchmark::DoNotOptimize(out.pixels.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Nv12ToBgra_OursKernel)
    ->ArgName("kernel")
    ->Arg(static_cast<std::int64_t>(kernel_detail::Nv12Kernel::Sse2))
    ->Arg(static_cast<std::int64_t>(kernel_detail::Nv12Kernel::Avx2))
    ->Arg(static_cast<std::int64_t>(kernel_detail::Nv12Kernel::Avx512Vbmi))
    ->Unit(benchmark::kMicrosecond);

// ---- Bilinear downscale to 1920x1080 (Host, when the Viewer is smaller) ----
// Arguments: source height (1440 or 2160, 16:9), content (0 random, 1 desktop).
// All sides write into a kept buffer.

DesktopImage source(const benchmark::State& state) {
  const auto h = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t w = h * 16 / 9;
  return {w, h, state.range(1) == 0 ? randomBytes(std::size_t{w} * h * 4) : desktopBytes(w, h)};
}

void scaleArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"from", "desktop"})->Unit(benchmark::kMicrosecond);
  for (std::int64_t h : {1440, 2160}) {
    for (std::int64_t content : {0, 1}) b->Args({h, content});
  }
}

void BM_ScaleBilinear_Ours(benchmark::State& state) {
  const DesktopImage in = source(state);
  DesktopImage out;
  scaleBilinear(in, {kWidth, kHeight}, out);
  for (auto _ : state) {
    scaleBilinear(in, {kWidth, kHeight}, out);
    benchmark::DoNotOptimize(out.pixels.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ScaleBilinear_Ours)->Apply(scaleArgs);

// The double-precision kernels alone, the route any other ratio takes.
void BM_ScaleBilinear_OursDouble(benchmark::State& state) {
  const DesktopImage in = source(state);
  for (auto _ : state) {
    auto out = kernel_detail::scaleBilinearDouble(in, {kWidth, kHeight});
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_ScaleBilinear_OursDouble)->Apply(scaleArgs);

void BM_ScaleBilinear_LibyuvArgbScale(benchmark::State& state) {
  const DesktopImage in = source(state);
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    libyuv::ARGBScale(in.pixels.data(), static_cast<int>(in.width * 4), static_cast<int>(in.width),
                      static_cast<int>(in.height), out.data(), kWidth * 4, kWidth, kHeight,
                      libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ScaleBilinear_LibyuvArgbScale)->Apply(scaleArgs);

// swscale's "bilinear" reads a wider footprint when shrinking: a weaker
// reference, kept for continuity.
void BM_ScaleBilinear_Swscale(benchmark::State& state) {
  const DesktopImage in = source(state);
  SwsContext* ctx =
      sws_getContext(static_cast<int>(in.width), static_cast<int>(in.height), AV_PIX_FMT_BGRA,
                     kWidth, kHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (ctx == nullptr) throw std::runtime_error("sws_getContext failed");
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    const std::uint8_t* src[4] = {in.pixels.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(in.width * 4), 0, 0, 0};
    std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(kWidth * 4), 0, 0, 0};
    sws_scale(ctx, src, srcStride, 0, static_cast<int>(in.height), dst, dstStride);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
}
BENCHMARK(BM_ScaleBilinear_Swscale)->Apply(scaleArgs);

}  // namespace

BENCHMARK_MAIN();
