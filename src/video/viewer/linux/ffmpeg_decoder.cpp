// The H.264 decoder backend over FFmpeg's libavcodec "h264": low delay and
// slice threads only, since frame threads hold each picture back by a frame
// per thread.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include "video/linux/ffmpeg_error.h"
#include "video/linux/ffmpeg_handles.h"
#include "video/viewer/h264_decoder_backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace lumaro::remote::platform {
namespace {

// Largest coded picture a stream within the frame size rule can need: the
// 8,294,400-pixel cap plus one macroblock row and column of padding. Bounds
// what a hostile SPS can make the decoder allocate.
constexpr std::int64_t kMaxDecoderPixels = 8'294'400LL + 15LL * (8192 + 8192) + 225;

std::uint32_t clampCrop(std::size_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// Bytes from `plane` to the end of the buffer that holds it; 0 when it lies in
// none of the frame's buffers.
std::size_t availableBytes(const AVFrame* frame, int plane) {
  const AVBufferRef* buffer = av_frame_get_plane_buffer(const_cast<AVFrame*>(frame), plane);
  const std::uint8_t* data = frame->data[plane];
  if (buffer == nullptr || data == nullptr || data < buffer->data ||
      data >= buffer->data + buffer->size) {
    return 0;
  }
  return static_cast<std::size_t>(buffer->data + buffer->size - data);
}

// libavcodec's "h264" decoder; each received picture keeps its frame's buffers through
// the picture's owner.
class FfmpegDecoderBackend final : public H264DecoderBackend {
 public:
  FfmpegDecoderBackend();
  void submit(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> unit,
              std::int64_t time100ns, bool idr) override;
  bool receive(DecodedPictureView& picture) override;

 private:
  CodecContextPtr ctx_;
  PacketPtr packet_;
  FramePtr frame_;
};

FfmpegDecoderBackend::FfmpegDecoderBackend() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) throw avStepFailure("Create H264 decoder", AVERROR_DECODER_NOT_FOUND);
  ctx_.reset(avcodec_alloc_context3(codec));
  if (!ctx_) throw avStepFailure("Create H264 decoder", AVERROR(ENOMEM));
  AVCodecContext* ctx = ctx_.get();
  // Damaged input reaches the caller as an error text; the decoder's own
  // complaints would let a peer flood stderr, so they are demoted below the
  // library's default level.
  ctx->log_level_offset = AV_LOG_VERBOSE - AV_LOG_ERROR;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
  // Cropping is applied by our copy, which also checks it.
  ctx->apply_cropping = 0;
  ctx->max_pixels = kMaxDecoderPixels;
  ctx->pkt_timebase = AVRational{1, 10'000'000};
  const int opened = avcodec_open2(ctx, codec, nullptr);
  if (opened < 0) throw avStepFailure("Create H264 decoder", opened);
  packet_.reset(av_packet_alloc());
  if (!packet_) throw avStepFailure("Create decode sample", AVERROR(ENOMEM));
  frame_.reset(av_frame_alloc());
  if (!frame_) throw avStepFailure("Create decoded sample", AVERROR(ENOMEM));
}

void FfmpegDecoderBackend::submit(std::span<const std::uint8_t> prefix,
                                  std::span<const std::uint8_t> unit, std::int64_t time100ns,
                                  bool idr) {
  AVPacket* packet = packet_.get();
  av_packet_unref(packet);
  const std::size_t size = prefix.size() + unit.size();
  if (size >
      static_cast<std::size_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE)) {
    throw avStepFailure("Allocate decode sample", AVERROR(EINVAL));
  }
  const int allocated = av_new_packet(packet, static_cast<int>(size));
  if (allocated < 0) throw avStepFailure("Allocate decode sample", allocated);
  if (!prefix.empty()) std::memcpy(packet->data, prefix.data(), prefix.size());
  std::memcpy(packet->data + prefix.size(), unit.data(), unit.size());
  packet->pts = time100ns;
  if (idr) packet->flags |= AV_PKT_FLAG_KEY;
  const int sent = avcodec_send_packet(ctx_.get(), packet);
  av_packet_unref(packet);
  if (sent < 0) throw avStepFailure("Submit H264 decode", sent);
}

bool FfmpegDecoderBackend::receive(DecodedPictureView& picture) {
  const int received = avcodec_receive_frame(ctx_.get(), frame_.get());
  if (received == AVERROR(EAGAIN)) return false;
  if (received == AVERROR_EOF) throw std::runtime_error("H264 decoder returned no image");
  if (received < 0) throw avStepFailure("Decode H264 output", received);
  // The picture takes over the frame's references (no pixel copy): its buffers
  // go back to the decoder's pool when the last holder of the picture drops
  // it, and the decoder never writes into a buffer that is still referenced.
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) {
    av_frame_unref(frame_.get());
    throw avStepFailure("Decode H264 output", AVERROR(ENOMEM));
  }
  av_frame_move_ref(frame, frame_.get());
  picture.owner = std::shared_ptr<const AVFrame>(frame, [](const AVFrame* held) {
    AVFrame* f = const_cast<AVFrame*>(held);
    av_frame_free(&f);
  });

  switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
      picture.interleavedChroma = false;
      break;
    case AV_PIX_FMT_NV12:
      picture.interleavedChroma = true;
      break;
    default:
      // High 4:2:2 / 4:4:4 or more than 8 bits: no NV12 form of the picture.
      throw avStepFailure("Enumerate decoder output", AVERROR(EINVAL));
  }
  if (frame->width <= 0 || frame->height <= 0) {
    throw avStepFailure("Decoder output dimensions", AVERROR(EINVAL));
  }
  picture.codedWidth = static_cast<std::uint32_t>(frame->width);
  picture.codedHeight = static_cast<std::uint32_t>(frame->height);
  picture.cropLeft = clampCrop(frame->crop_left);
  picture.cropTop = clampCrop(frame->crop_top);
  picture.cropRight = clampCrop(frame->crop_right);
  picture.cropBottom = clampCrop(frame->crop_bottom);
  const int planes = picture.interleavedChroma ? 2 : 3;
  for (int p = 0; p < 3; ++p) {
    const bool used = p < planes;
    picture.planes[p] = used ? frame->data[p] : nullptr;
    picture.strides[p] = used ? frame->linesize[p] : 0;
    picture.available[p] = used ? availableBytes(frame, p) : 0;
  }
  picture.hasTime = frame->pts != AV_NOPTS_VALUE;
  picture.time100ns = picture.hasTime ? frame->pts : 0;
  return true;
}

}  // namespace

std::unique_ptr<H264DecoderBackend> openH264DecoderBackend() {
  return std::make_unique<FfmpegDecoderBackend>();
}

}  // namespace lumaro::remote::platform
