// The H.264 encoder backend over FFmpeg's libavcodec: VAAPI, NVENC and Quick
// Sync when the machine has them, then x264 and OpenH264 in software.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "video/host/h264_encoder_backend.h"
#include "video/linux/ffmpeg_error.h"
#include "video/linux/ffmpeg_handles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace lumaro::remote::platform {
namespace {

struct Option {
  const char* key;
  const char* value;
};

// What differs between the codecs: how to reach low latency, the private
// options that give the designed behaviour, and whether the running encoder
// follows a new bit_rate.
struct CodecTraits {
  const char* name;
  bool hardware;
  AVHWDeviceType device;  // AV_HWDEVICE_TYPE_NONE: the codec takes frames in memory
  AVPixelFormat hwFormat;
  // Tried in order until one is accepted; none (a null first key): the codec
  // never holds a picture back, so there is nothing to switch on. Unused
  // entries have a null key.
  Option lowLatency[2];
  // Set ignoring refusals: each improves latency or rate control where the
  // codec knows it, and the probe proves the result.
  Option extras[6];
  bool liveBitrate;
};

const CodecTraits kCodecs[] = {
    {"h264_vaapi",
     true,
     AV_HWDEVICE_TYPE_VAAPI,
     AV_PIX_FMT_VAAPI,
     {{"async_depth", "1"}},
     {{"rc_mode", "CBR"}},
     false},
    {"h264_nvenc",
     true,
     AV_HWDEVICE_TYPE_NONE,
     AV_PIX_FMT_NONE,
     {{"zerolatency", "1"}, {"delay", "0"}},
     {{"delay", "0"},
      {"tune", "ull"},
      {"preset", "p1"},
      {"rc", "cbr"},
      {"forced-idr", "1"},
      {"no-scenecut", "1"}},
     true},
    {"h264_qsv",
     true,
     AV_HWDEVICE_TYPE_NONE,
     AV_PIX_FMT_NONE,
     {{"async_depth", "1"}},
     {{"forced_idr", "1"}, {"low_delay_brc", "1"}},
     false},
    {"libx264",
     false,
     AV_HWDEVICE_TYPE_NONE,
     AV_PIX_FMT_NONE,
     {{"tune", "zerolatency"}},
     // CABAC keeps even "ultrafast" in the Main profile (x264 signals the
     // lowest profile its tools fit) and saves about 10 % of the bits for
     // about 10 % more time.
     {{"forced-idr", "1"}, {"sc_threshold", "0"}, {"coder", "cabac"}},
     true},
    {"libopenh264",
     false,
     AV_HWDEVICE_TYPE_NONE,
     AV_PIX_FMT_NONE,
     {},
     {{"rc_mode", "bitrate"}, {"allow_skip_frames", "0"}},
     false},
};

const CodecTraits* findTraits(const std::string& name) {
  for (const CodecTraits& traits : kCodecs) {
    if (name == traits.name) return &traits;
  }
  return nullptr;
}

bool supports(const AVCodec* codec, AVPixelFormat format) {
  if (codec->pix_fmts == nullptr) return false;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == format) return true;
  }
  return false;
}

// Chosen by measurement on two cores with two slice threads, 6 Mbit/s, the
// 8-picture rate buffer and desktop-like content (bench/codec_bench.cpp,
// BM_Tune_Preset; luma PSNR of P pictures, process CPU per picture):
//   1080p: ultrafast 59.2 dB 5.2 ms, superfast 52.3 dB 6.3 ms, veryfast 52.0 dB 7.9 ms
//   720p:  ultrafast 64.9 dB 2.4 ms, superfast 57.4 dB 3.2 ms, veryfast 56.8 dB 3.8 ms
// with the IDR's quality the same for all three (the buffer bounds it). Sharp
// text and flat areas suit ultrafast (no deblocking, more bits spent on the
// changed blocks) and it is also the fastest, so every size takes it.
const char* x264Preset() { return "ultrafast"; }

int encoderThreads() {
  // Sliced threads: one slice per thread, so the Viewer's slice-threaded
  // decoder can split the picture the same way.
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1U, 4U));
}

// The rate-control buffer in pictures at 60 a second. It bounds what one
// picture (an IDR above all) may put on the wire at once. Measured at 1080p
// ultrafast, 6 Mbit/s, desktop content (bench/codec_bench.cpp, BM_Tune_Buffer):
// half a second (30 pictures) let an IDR reach 192 KB, 47x a P picture and 16
// pictures' share of the bitrate, a quarter-second burst on a link of that rate;
// 8 pictures keep it at 77 KB (6x the share, about 100 ms) with the IDR's luma
// PSNR at 32 dB instead of 52, which the following P pictures raise again;
// 4 pictures and fewer blur the IDR (25 dB and below) for little less burst.
constexpr std::uint32_t kRateBufferPictures = 8;

void applyRate(AVCodecContext* ctx, std::uint32_t bitrate) {
  ctx->bit_rate = bitrate;
  ctx->rc_max_rate = bitrate;
  ctx->rc_buffer_size = static_cast<int>(std::uint64_t{bitrate} * kRateBufferPictures / 60);
}

// Copies a tight NV12 picture into `frame` (NV12 or planar 4:2:0) for codecs
// that cannot take the picture in place.
void copyPicture(std::span<const std::uint8_t> nv12, AVFrame* frame, int width, int height) {
  const std::uint8_t* luma = nv12.data();
  for (int y = 0; y < height; ++y) {
    std::memcpy(frame->data[0] + std::ptrdiff_t{y} * frame->linesize[0],
                luma + std::ptrdiff_t{y} * width, static_cast<std::size_t>(width));
  }
  const std::uint8_t* chroma = luma + std::ptrdiff_t{width} * height;
  if (frame->format == AV_PIX_FMT_NV12) {
    for (int y = 0; y < height / 2; ++y) {
      std::memcpy(frame->data[1] + std::ptrdiff_t{y} * frame->linesize[1],
                  chroma + std::ptrdiff_t{y} * width, static_cast<std::size_t>(width));
    }
    return;
  }
  for (int y = 0; y < height / 2; ++y) {
    const std::uint8_t* row = chroma + std::ptrdiff_t{y} * width;
    std::uint8_t* cb = frame->data[1] + std::ptrdiff_t{y} * frame->linesize[1];
    std::uint8_t* cr = frame->data[2] + std::ptrdiff_t{y} * frame->linesize[2];
    for (std::ptrdiff_t x = 0; x < width / 2; ++x) {
      cb[x] = row[2 * x];
      cr[x] = row[2 * x + 1];
    }
  }
}

}  // namespace

std::vector<H264EncoderCandidate> h264EncoderCandidates(bool hardware) {
  std::vector<H264EncoderCandidate> candidates;
  for (const CodecTraits& traits : kCodecs) {
    if (traits.hardware == hardware && avcodec_find_encoder_by_name(traits.name) != nullptr) {
      candidates.push_back({traits.name, traits.hardware});
    }
  }
  return candidates;
}

namespace {

// The codec reads the caller's picture in place; it must let go of it before
// the next picture is written there, which encodeInput() checks.
void keepPicture(void*, std::uint8_t*) {}

// One opened libavcodec encoder. The codec's input is `picture_` itself where it takes
// NV12 in memory, `frame_` (refilled from `picture_` on each encode) otherwise.
class FfmpegEncoderBackend final : public H264EncoderBackend {
 public:
  FfmpegEncoderBackend(const H264EncoderCandidate& candidate, const H264EncoderSettings& settings) {
    open(candidate, settings);
  }

  const std::string& name() const override { return name_; }
  std::vector<std::uint8_t>& inputPicture() override { return picture_; }
  std::span<const std::uint8_t> encodeInput(std::int64_t index, bool forceIdr) override;
  std::vector<std::uint8_t> sequenceHeader() const override;
  bool setBitrate(std::uint32_t bitsPerSecond) override;

 private:
  void open(const H264EncoderCandidate& candidate, const H264EncoderSettings& settings);
  void configureOptions();

  const CodecTraits* traits_ = nullptr;
  std::string name_;
  // Declared before the codec so that it outlives any reference the codec holds.
  std::vector<std::uint8_t> picture_;  // tight NV12 input
  bool inPlace_ = false;               // the codec takes NV12 in memory: `picture_` is its frame
  CodecContextPtr ctx_;
  BufferPtr device_;
  FramePtr frame_;  // the picture in the codec's layout when it cannot take `picture_` in place
  PacketPtr packet_;
  int width_ = 0;
  int height_ = 0;
};

void FfmpegEncoderBackend::configureOptions() {
  void* priv = ctx_->priv_data;
  if (traits_ != nullptr && traits_->lowLatency[0].key != nullptr) {
    bool accepted = false;
    for (const Option& option : traits_->lowLatency) {
      if (option.key != nullptr && av_opt_set(priv, option.key, option.value, 0) >= 0) {
        accepted = true;
        break;
      }
    }
    if (!accepted) throw std::runtime_error("No H264 low latency mode");
  }
  if (traits_ != nullptr) {
    for (const Option& option : traits_->extras) {
      if (option.key != nullptr) av_opt_set(priv, option.key, option.value, 0);
    }
  }
  const int profile = av_opt_set(priv, "profile", "main", 0);
  if (profile < 0 && profile != AVERROR_OPTION_NOT_FOUND) {
    throw avStepFailure("Set H264 Main", profile);
  }
}

void FfmpegEncoderBackend::open(const H264EncoderCandidate& candidate,
                                const H264EncoderSettings& settings) {
  traits_ = findTraits(candidate.name);
  const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name.c_str());
  if (codec == nullptr) throw avStepFailure("Activate H264 MFT", AVERROR_ENCODER_NOT_FOUND);
  name_ = codec->name;
  width_ = static_cast<int>(settings.width);
  height_ = static_cast<int>(settings.height);

  ctx_.reset(avcodec_alloc_context3(codec));
  if (!ctx_) throw avStepFailure("Activate H264 MFT", AVERROR(ENOMEM));
  // Failures reach the caller as error texts; the codec's own chatter on
  // stderr (probe failures of absent hardware, statistics) is demoted below
  // the library's default level.
  ctx_->log_level_offset = AV_LOG_VERBOSE - AV_LOG_ERROR;
  const AVHWDeviceType deviceType = traits_ != nullptr ? traits_->device : AV_HWDEVICE_TYPE_NONE;
  if (deviceType != AV_HWDEVICE_TYPE_NONE) {
    AVBufferRef* created = nullptr;
    const int result = av_hwdevice_ctx_create(&created, deviceType, nullptr, nullptr, 0);
    if (result < 0) throw avStepFailure("Activate H264 MFT", result);
    device_.reset(created);
  }

  configureOptions();
  if (name_ == "libx264") av_opt_set(ctx_->priv_data, "preset", x264Preset(), 0);
  ctx_->width = width_;
  ctx_->height = height_;
  ctx_->time_base = AVRational{1, 60};
  ctx_->framerate = AVRational{60, 1};
  ctx_->sample_aspect_ratio = AVRational{1, 1};
  ctx_->field_order = AV_FIELD_PROGRESSIVE;
  ctx_->color_primaries = AVCOL_PRI_BT709;
  ctx_->color_trc = AVCOL_TRC_BT709;
  ctx_->colorspace = AVCOL_SPC_BT709;
  ctx_->color_range = AVCOL_RANGE_MPEG;
  ctx_->profile = FF_PROFILE_H264_MAIN;
  ctx_->max_b_frames = 0;
  ctx_->gop_size = 600;
  ctx_->thread_count = encoderThreads();
  ctx_->thread_type = FF_THREAD_SLICE;
  applyRate(ctx_.get(), settings.bitrate);

  AVPixelFormat memoryFormat = AV_PIX_FMT_NV12;
  if (device_) {
    ctx_->pix_fmt = traits_->hwFormat;
    BufferPtr frames(av_hwframe_ctx_alloc(device_.get()));
    if (!frames) throw avStepFailure("Set NV12 input", AVERROR(ENOMEM));
    auto* framesCtx = reinterpret_cast<AVHWFramesContext*>(frames->data);
    framesCtx->format = traits_->hwFormat;
    framesCtx->sw_format = AV_PIX_FMT_NV12;
    framesCtx->width = width_;
    framesCtx->height = height_;
    framesCtx->initial_pool_size = 4;
    const int result = av_hwframe_ctx_init(frames.get());
    if (result < 0) throw avStepFailure("Set NV12 input", result);
    ctx_->hw_frames_ctx = av_buffer_ref(frames.get());
    if (ctx_->hw_frames_ctx == nullptr) throw avStepFailure("Set NV12 input", AVERROR(ENOMEM));
  } else if (supports(codec, AV_PIX_FMT_NV12)) {
    ctx_->pix_fmt = AV_PIX_FMT_NV12;
  } else if (supports(codec, AV_PIX_FMT_YUV420P)) {
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    memoryFormat = AV_PIX_FMT_YUV420P;
  } else {
    throw avStepFailure("Set NV12 input", AVERROR(EINVAL));
  }

  const int opened = avcodec_open2(ctx_.get(), codec, nullptr);
  if (opened < 0) throw avStepFailure("Activate H264 MFT", opened);

  const std::size_t lumaBytes =
      static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  picture_.assign(lumaBytes * 3 / 2, 0);
  frame_.reset(av_frame_alloc());
  if (!frame_) throw avStepFailure("Create NV12 sample", AVERROR(ENOMEM));
  frame_->format = memoryFormat;
  frame_->width = width_;
  frame_->height = height_;
  inPlace_ = !device_ && memoryFormat == AV_PIX_FMT_NV12;
  if (!inPlace_) {
    const int allocated = av_frame_get_buffer(frame_.get(), 0);
    if (allocated < 0) throw avStepFailure("Allocate NV12", allocated);
  }
  packet_.reset(av_packet_alloc());
  if (!packet_) throw avStepFailure("Create H264 output", AVERROR(ENOMEM));
}

std::span<const std::uint8_t> FfmpegEncoderBackend::encodeInput(std::int64_t index, bool forceIdr) {
  av_packet_unref(packet_.get());

  AVFrame* input = frame_.get();
  if (inPlace_) {
    // The frame lends the caller's bytes for this one encode.
    std::uint8_t* luma = picture_.data();
    input->buf[0] =
        av_buffer_create(luma, picture_.size(), keepPicture, nullptr, AV_BUFFER_FLAG_READONLY);
    if (input->buf[0] == nullptr) throw avStepFailure("Attach NV12", AVERROR(ENOMEM));
    input->data[0] = luma;
    input->data[1] = luma + std::ptrdiff_t{width_} * height_;
    input->linesize[0] = width_;
    input->linesize[1] = width_;
  } else {
    // The encoder may still reference last picture's buffer; then this gives a
    // fresh one instead of overwriting it.
    const int writable = av_frame_make_writable(frame_.get());
    if (writable < 0) throw avStepFailure("Lock NV12", writable);
    copyPicture(picture_, frame_.get(), width_, height_);
  }
  // Drops this encode's reference to the lent bytes on every path out.
  struct Unlend {
    AVFrame* frame;
    bool active;
    ~Unlend() {
      if (active) av_buffer_unref(&frame->buf[0]);
    }
  } unlend{input, inPlace_};

  FramePtr hwFrame;
  if (device_) {
    hwFrame.reset(av_frame_alloc());
    if (!hwFrame) throw avStepFailure("Create NV12 sample", AVERROR(ENOMEM));
    const int got = av_hwframe_get_buffer(ctx_->hw_frames_ctx, hwFrame.get(), 0);
    if (got < 0) throw avStepFailure("Allocate NV12", got);
    const int uploaded = av_hwframe_transfer_data(hwFrame.get(), frame_.get(), 0);
    if (uploaded < 0) throw avStepFailure("Attach NV12", uploaded);
    input = hwFrame.get();
  }
  input->pts = index;
  input->pict_type = forceIdr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

  const int sent = avcodec_send_frame(ctx_.get(), input);
  if (sent < 0) throw avStepFailure("Encode H264 input", sent);
  // Exactly one access unit must come back for this picture, now: an encoder
  // that asks for more input first is holding pictures back.
  const int received = avcodec_receive_packet(ctx_.get(), packet_.get());
  if (received == AVERROR_EOF) throw std::runtime_error("H264 returned no sample");
  if (received < 0) throw avStepFailure("Receive low latency H264 output", received);
  // A codec that still holds the lent picture would read it while the caller
  // writes the next one: that is a delayed picture too.
  if (packet_->pts != index || (inPlace_ && av_buffer_get_ref_count(input->buf[0]) != 1)) {
    throw std::runtime_error("H264 reordered/delayed output is unsupported");
  }
  return {packet_->data, static_cast<std::size_t>(packet_->size)};
}

std::vector<std::uint8_t> FfmpegEncoderBackend::sequenceHeader() const {
  if (ctx_->extradata == nullptr || ctx_->extradata_size <= 0) return {};
  return {ctx_->extradata, ctx_->extradata + ctx_->extradata_size};
}

bool FfmpegEncoderBackend::setBitrate(std::uint32_t bitsPerSecond) {
  if (traits_ == nullptr || !traits_->liveBitrate) return false;
  applyRate(ctx_.get(), bitsPerSecond);
  return true;
}

}  // namespace

std::unique_ptr<H264EncoderBackend> openH264EncoderBackend(const H264EncoderCandidate& candidate,
                                                           const H264EncoderSettings& settings) {
  return std::make_unique<FfmpegEncoderBackend>(candidate, settings);
}

}  // namespace lumaro::remote::platform
