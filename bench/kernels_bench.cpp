// Per-picture cost of the pixel kernels against libyuv and libswscale, measured
// in the same run. Run: build/<dir>/bench/kernels_bench (Release build).
// libyuv's "ARGB" is B, G, R, A in memory, the same layout as ours.

#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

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

void BM_BgraToNv12_Ours(benchmark::State& state) {
  const auto bgra = randomBytes(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    auto nv12 = bgraToNv12(bgra, kWidth, kHeight, kWidth * 4);
    benchmark::DoNotOptimize(nv12.data());
  }
}
BENCHMARK(BM_BgraToNv12_Ours)->Unit(benchmark::kMicrosecond);

void BM_BgraToNv12_OursReusedBuffer(benchmark::State& state) {
  const auto bgra = randomBytes(std::size_t{kWidth} * kHeight * 4);
  std::vector<std::uint8_t> nv12;
  for (auto _ : state) {
    bgraToNv12(bgra, kWidth, kHeight, kWidth * 4, nv12);
    benchmark::DoNotOptimize(nv12.data());
  }
}
BENCHMARK(BM_BgraToNv12_OursReusedBuffer)->Unit(benchmark::kMicrosecond);

void BM_BgraToNv12_OursPortable(benchmark::State& state) {
  const auto bgra = randomBytes(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    auto nv12 = kernel_detail::bgraToNv12Portable(bgra, kWidth, kHeight, kWidth * 4);
    benchmark::DoNotOptimize(nv12.data());
  }
}
BENCHMARK(BM_BgraToNv12_OursPortable)->Unit(benchmark::kMicrosecond);

// libyuv writes into buffers the caller owns; allocating the output per call as
// our API does is measured too, so the comparison is like for like.
void BM_BgraToNv12_Libyuv(benchmark::State& state) {
  const auto bgra = randomBytes(std::size_t{kWidth} * kHeight * 4);
  const bool allocate = state.range(0) != 0;
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3 / 2);
  for (auto _ : state) {
    if (allocate) out = std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 3 / 2);
    libyuv::ARGBToNV12(bgra.data(), kWidth * 4, out.data(), kWidth, out.data() + kWidth * kHeight,
                       kWidth, kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BgraToNv12_Libyuv)->Arg(0)->Arg(1)->ArgName("allocate")->Unit(benchmark::kMicrosecond);

Nv12Image randomNv12() {
  return {kWidth, kHeight, randomBytes(std::size_t{kWidth} * kHeight * 3 / 2), 0, true};
}

void BM_Nv12ToBgra_Ours(benchmark::State& state) {
  const Nv12Image img = randomNv12();
  for (auto _ : state) {
    auto out = nv12ToBgraCpu(img);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_Nv12ToBgra_Ours)->Unit(benchmark::kMicrosecond);

void BM_Nv12ToBgra_OursPortable(benchmark::State& state) {
  const Nv12Image img = randomNv12();
  for (auto _ : state) {
    auto out = kernel_detail::nv12ToBgraCpuPortable(img);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_Nv12ToBgra_OursPortable)->Unit(benchmark::kMicrosecond);

void BM_Nv12ToBgra_Libyuv(benchmark::State& state) {
  const Nv12Image img = randomNv12();
  const bool allocate = state.range(0) != 0;
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    if (allocate) out = std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4);
    libyuv::NV12ToARGB(img.bytes.data(), kWidth, img.bytes.data() + kWidth * kHeight, kWidth,
                       out.data(), kWidth * 4, kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Nv12ToBgra_Libyuv)->Arg(0)->Arg(1)->ArgName("allocate")->Unit(benchmark::kMicrosecond);

constexpr std::uint32_t kSourceWidth = 2560, kSourceHeight = 1440;

DesktopImage randomDesktop() {
  return {kSourceWidth, kSourceHeight, randomBytes(std::size_t{kSourceWidth} * kSourceHeight * 4)};
}

void BM_ScaleBilinear_Ours(benchmark::State& state) {
  const DesktopImage in = randomDesktop();
  for (auto _ : state) {
    auto out = scaleBilinear(in, {kWidth, kHeight});
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_ScaleBilinear_Ours)->Unit(benchmark::kMicrosecond);

void BM_ScaleBilinear_OursPortable(benchmark::State& state) {
  const DesktopImage in = randomDesktop();
  for (auto _ : state) {
    auto out = kernel_detail::scaleBilinearPortable(in, {kWidth, kHeight});
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_ScaleBilinear_OursPortable)->Unit(benchmark::kMicrosecond);

void BM_ScaleBilinear_Swscale(benchmark::State& state) {
  const DesktopImage in = randomDesktop();
  SwsContext* ctx = sws_getContext(kSourceWidth, kSourceHeight, AV_PIX_FMT_BGRA, kWidth, kHeight,
                                   AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (ctx == nullptr) throw std::runtime_error("sws_getContext failed");
  const bool allocate = state.range(0) != 0;
  std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    if (allocate) out = std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4);
    const std::uint8_t* src[4] = {in.pixels.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(kSourceWidth * 4), 0, 0, 0};
    std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(kWidth * 4), 0, 0, 0};
    sws_scale(ctx, src, srcStride, 0, kSourceHeight, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(ctx);
}
BENCHMARK(BM_ScaleBilinear_Swscale)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("allocate")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
