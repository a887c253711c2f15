// Milliseconds per 1920x1080 picture of a desktop-like sequence: H264Encoder
// and H264Decoder beside libx264 / the h264 decoder driven directly through
// libavcodec with the same settings, in the same run. Both encode sides copy
// each picture once into the codec's input (the wrapper into its own input
// picture, as the streaming loop's converter writes it; the reference into its
// AVFrame).
//
// BM_Tune_* is the measurement behind the encoder's settings: x264 presets at
// 720p and 1080p (quality as luma PSNR of the decoded pictures against time),
// and the rate-control buffer in pictures at the chosen preset (the IDR's size
// and quality against the P pictures'). An IDR is forced every 60 pictures so
// that each run sees several.
// One iteration is one picture, so Time is wall-clock milliseconds per picture
// and CPU the process's CPU milliseconds per picture over all its threads (the
// codecs use slice threads). On a shared, noisy machine run with repetitions
// and random interleaving and read the "min" rows:
//   build/<dir>/bench/codec_bench --benchmark_repetitions=7
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (Release build).

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "testing/desktop_pattern.h"
#include "video/host/h264_encoder.h"
#include "video/viewer/h264_decoder.h"

namespace {

using namespace lumaro::remote;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr std::uint32_t kPictures = 120;
constexpr std::int64_t kFrameNs = 16'666'667;

// The least disturbed repetition: on a shared machine other work only ever
// adds time.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

using Sequence = std::vector<std::vector<std::uint8_t>>;

const Sequence& sequence(std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
  static std::map<std::pair<std::uint32_t, std::uint32_t>, Sequence> cache;
  Sequence& pictures = cache[{width, height}];
  if (pictures.empty()) {
    for (std::uint32_t i = 0; i < kPictures; ++i) {
      pictures.push_back(testing::desktopPicture(width, height, i));
    }
  }
  return pictures;
}

const std::vector<H264AccessUnit>& encodedSequence() {
  static const auto units = [] {
    H264Encoder encoder({kWidth, kHeight}, true, {});
    std::vector<H264AccessUnit> v;
    for (std::uint32_t i = 0; i < kPictures; ++i) {
      v.push_back(encoder.encode(sequence()[i], std::int64_t{i} * kFrameNs));
    }
    return v;
  }();
  return units;
}

int threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U)); }

void BM_Encode_H264Encoder(benchmark::State& state, std::uint32_t width, std::uint32_t height) {
  const auto& pictures = sequence(width, height);
  H264Encoder encoder({width, height}, true, {});
  std::int64_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // One copy into the codec's input, as the reference does.
    const auto& picture = pictures[std::size_t(i) % kPictures];
    std::copy(picture.begin(), picture.end(), encoder.inputPicture().begin());
    const H264AccessUnit unit = encoder.encodeInput(i * kFrameNs);
    bytes += unit.bytes.size();
    ++i;
  }
  state.counters["bytes_per_picture"] = double(bytes) / double(state.iterations());
}
BENCHMARK_CAPTURE(BM_Encode_H264Encoder, 1080p, 1920, 1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("min", minimum)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Encode_H264Encoder, 720p, 1280, 720)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("min", minimum)
    ->MinTime(2.0);

// libx264 through libavcodec, configured as the wrapper configures it apart
// from the preset and the rate-control buffer (in pictures at 60 per second;
// the wrapper takes "ultrafast" at every size).
AVCodecContext* openX264(const char* preset, std::uint32_t width, std::uint32_t height,
                         double bufferPictures) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  av_opt_set(ctx->priv_data, "preset", preset, 0);
  av_opt_set(ctx->priv_data, "forced-idr", "1", 0);
  av_opt_set(ctx->priv_data, "sc_threshold", "0", 0);
  av_opt_set(ctx->priv_data, "coder", "cabac", 0);
  av_opt_set(ctx->priv_data, "profile", "main", 0);
  ctx->width = static_cast<int>(width);
  ctx->height = static_cast<int>(height);
  ctx->time_base = {1, 60};
  ctx->framerate = {60, 1};
  ctx->sample_aspect_ratio = {1, 1};
  ctx->field_order = AV_FIELD_PROGRESSIVE;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_range = AVCOL_RANGE_MPEG;
  ctx->profile = FF_PROFILE_H264_MAIN;
  ctx->max_b_frames = 0;
  ctx->gop_size = 600;
  ctx->thread_count = threads();
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->bit_rate = 6'000'000;
  ctx->rc_max_rate = 6'000'000;
  ctx->rc_buffer_size = static_cast<int>(6'000'000 * bufferPictures / 60);
  ctx->pix_fmt = AV_PIX_FMT_NV12;
  if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("open libx264");
  return ctx;
}

// The wrapper's rate-control buffer in pictures (linux/ffmpeg_encoder.cpp).
constexpr double kWrapperBufferPictures = 8.0;

void BM_Encode_RawLibavcodec(benchmark::State& state, const char* preset, std::uint32_t width,
                             std::uint32_t height) {
  const auto& pictures = sequence(width, height);
  AVCodecContext* ctx = openX264(preset, width, height, kWrapperBufferPictures);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = static_cast<int>(width);
  frame->height = static_cast<int>(height);
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  // The wrapper's selection probe: one black IDR before the stream.
  std::memset(frame->data[0], 16, std::size_t(frame->linesize[0]) * height);
  std::memset(frame->data[1], 128, std::size_t(frame->linesize[1]) * height / 2);
  frame->pts = 0;
  frame->pict_type = AV_PICTURE_TYPE_I;
  if (avcodec_send_frame(ctx, frame) < 0 || avcodec_receive_packet(ctx, packet) < 0) {
    throw std::runtime_error("probe");
  }
  av_packet_unref(packet);
  std::int64_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto& picture = pictures[std::size_t(i) % kPictures];
    av_frame_make_writable(frame);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::memcpy(frame->data[0] + y * frame->linesize[0], picture.data() + y * width, width);
    }
    for (std::uint32_t y = 0; y < height / 2; ++y) {
      std::memcpy(frame->data[1] + y * frame->linesize[1],
                  picture.data() + width * height + y * width, width);
    }
    frame->pts = i + 1;
    frame->pict_type = i % 600 == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(ctx, frame) < 0 || avcodec_receive_packet(ctx, packet) < 0) {
      state.SkipWithError("libx264 did not return one packet per picture");
      break;
    }
    bytes += std::size_t(packet->size);
    av_packet_unref(packet);
    ++i;
  }
  state.counters["bytes_per_picture"] = double(bytes) / double(std::max<std::int64_t>(i, 1));
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}
BENCHMARK_CAPTURE(BM_Encode_RawLibavcodec, ultrafast_1080p, "ultrafast", 1920, 1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("min", minimum)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Encode_RawLibavcodec, ultrafast_720p, "ultrafast", 1280, 720)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("min", minimum)
    ->MinTime(2.0);

double lumaPsnr(const std::uint8_t* source, const AVFrame* decoded, std::uint32_t width,
                std::uint32_t height) {
  std::uint64_t squared = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* a = source + std::size_t{y} * width;
    const std::uint8_t* b = decoded->data[0] + std::ptrdiff_t{y} * decoded->linesize[0];
    for (std::uint32_t x = 0; x < width; ++x) {
      const int d = int{a[x]} - int{b[x]};
      squared += static_cast<std::uint64_t>(d * d);
    }
  }
  const double mse = double(squared) / (double(width) * height);
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One iteration encodes one picture (timed) and decodes it to measure its
// quality (untimed). Counters: luma PSNR of IDR and P pictures (dB), their
// sizes (KB), the IDR's size over the P pictures' median, and the worst
// picture's size over the buffer-free per-picture budget (bitrate / 60).
void BM_Tune(benchmark::State& state, const char* preset, std::uint32_t width, std::uint32_t height,
             double bufferPictures) {
  const auto& pictures = sequence(width, height);
  AVCodecContext* ctx = openX264(preset, width, height, bufferPictures);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = static_cast<int>(width);
  frame->height = static_cast<int>(height);
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* dec = avcodec_alloc_context3(h264);
  dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
  dec->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(dec, h264, nullptr) < 0) throw std::runtime_error("open h264");
  AVFrame* decoded = av_frame_alloc();
  std::vector<double> idrPsnr, pPsnr, idrKb, pKb;
  double largest = 0.0;
  std::int64_t i = 0;
  for (auto _ : state) {
    const auto& picture = pictures[std::size_t(i) % kPictures];
    av_frame_make_writable(frame);
    for (std::uint32_t y = 0; y < height; ++y) {
      std::memcpy(frame->data[0] + y * frame->linesize[0], picture.data() + y * width, width);
    }
    for (std::uint32_t y = 0; y < height / 2; ++y) {
      std::memcpy(frame->data[1] + y * frame->linesize[1],
                  picture.data() + width * height + y * width, width);
    }
    frame->pts = i;
    const bool idr = i % 60 == 0;
    frame->pict_type = idr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(ctx, frame) < 0 || avcodec_receive_packet(ctx, packet) < 0) {
      state.SkipWithError("libx264 did not return one packet per picture");
      break;
    }
    state.PauseTiming();
    const double kb = packet->size / 1000.0;
    largest = std::max(largest, kb);
    if (avcodec_send_packet(dec, packet) < 0 || avcodec_receive_frame(dec, decoded) < 0) {
      state.SkipWithError("decoder gave no picture");
      break;
    }
    const double psnr = lumaPsnr(picture.data(), decoded, width, height);
    (idr ? idrPsnr : pPsnr).push_back(psnr);
    (idr ? idrKb : pKb).push_back(kb);
    av_packet_unref(packet);
    ++i;
    state.ResumeTiming();
  }
  state.counters["psnr_idr_db"] = median(idrPsnr);
  state.counters["psnr_p_db"] = median(pPsnr);
  state.counters["idr_kb"] = median(idrKb);
  state.counters["p_kb"] = median(pKb);
  state.counters["idr_over_p"] = median(idrKb) / std::max(median(pKb), 0.001);
  state.counters["max_over_budget"] = largest / (6'000'000.0 / 8 / 60 / 1000);
  av_frame_free(&decoded);
  avcodec_free_context(&dec);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}

void tuning(const char* name, const char* preset, std::uint32_t width, std::uint32_t height,
            double bufferPictures) {
  benchmark::RegisterBenchmark(name, BM_Tune, preset, width, height, bufferPictures)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->ComputeStatistics("min", minimum)
      ->Iterations(kPictures * 2);
}

// Presets at the wrapper's buffer; buffers at the wrapper's presets.
const bool kTuningRegistered = [] {
  av_log_set_level(AV_LOG_ERROR);  // x264's end-of-stream statistics

  for (const auto& [label, width, height] :
       {std::tuple{"720p", 1280U, 720U}, std::tuple{"1080p", 1920U, 1080U}}) {
    for (const char* preset : {"ultrafast", "superfast", "veryfast"}) {
      tuning((std::string("BM_Tune_Preset/") + preset + "_" + label).c_str(), preset, width, height,
             kWrapperBufferPictures);
    }
  }
  for (const double pictures : {1.0, 2.0, 4.0, 8.0, 15.0, 30.0}) {
    const std::string buffer = std::to_string(static_cast<int>(pictures));
    tuning(("BM_Tune_Buffer/ultrafast_1080p_" + buffer + "_pictures").c_str(), "ultrafast", 1920,
           1080, pictures);
    tuning(("BM_Tune_Buffer/ultrafast_720p_" + buffer + "_pictures").c_str(), "ultrafast", 1280,
           720, pictures);
  }
  return true;
}();

void BM_Decode_H264Decoder(benchmark::State& state) {
  const auto& units = encodedSequence();
  H264Decoder decoder;
  decoder.configure(units[0].parameterSets);
  std::size_t i = 0;
  for (auto _ : state) {
    const H264AccessUnit& unit = units[i % kPictures];
    const Nv12Image image = decoder.decode(unit.bytes, static_cast<std::uint64_t>(unit.ptsNs));
    if (!image.valid) {
      state.SkipWithError("no picture");
      break;
    }
    benchmark::DoNotOptimize(image.luma.data());
    benchmark::DoNotOptimize(image.chroma.data());
    ++i;
  }
}
BENCHMARK(BM_Decode_H264Decoder)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("min", minimum)
    ->MinTime(2.0);

// The h264 decoder through libavcodec with the same settings; with
// `interleaveChroma` it also interleaves each picture's planar Cb and Cr into
// NV12 rows as the wrapper must (the luma is handed on in place).
void BM_Decode_RawLibavcodec(benchmark::State& state, bool interleaveChroma) {
  const auto& units = encodedSequence();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = threads();
  if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("open h264");
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::uint8_t> chroma;
  std::size_t i = 0;
  for (auto _ : state) {
    const H264AccessUnit& unit = units[i % kPictures];
    av_new_packet(packet, static_cast<int>(unit.bytes.size()));
    std::memcpy(packet->data, unit.bytes.data(), unit.bytes.size());
    packet->pts = unit.ptsNs / 100;
    if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0) {
      state.SkipWithError("no picture");
      break;
    }
    av_packet_unref(packet);
    if (interleaveChroma) {
      chroma.resize(std::size_t{kWidth} * kHeight / 2);
      for (std::uint32_t y = 0; y < kHeight / 2; ++y) {
        const std::uint8_t* cb = frame->data[1] + y * frame->linesize[1];
        const std::uint8_t* cr = frame->data[2] + y * frame->linesize[2];
        std::uint8_t* row = chroma.data() + std::size_t{y} * kWidth;
        for (std::uint32_t x = 0; x < kWidth / 2; ++x) {
          row[2 * x] = cb[x];
          row[2 * x + 1] = cr[x];
        }
      }
      benchmark::DoNotOptimize(chroma.data());
    }
    benchmark::DoNotOptimize(frame->data[0]);
    ++i;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
}
BENCHMARK_CAPTURE(BM_Decode_RawLibavcodec, codec_only, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("min", minimum)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Decode_RawLibavcodec, with_chroma_interleave, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("min", minimum)
    ->MinTime(2.0);

}  // namespace
BENCHMARK_MAIN();
