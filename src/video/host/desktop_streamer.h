#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "logging/buffered_logger.h"
#include "net/network_kind.h"
#include "video/display_resolution.h"
#include "video/host/h264_encoder.h"
#include "video/host/plain_video_channel.h"
#include "video/host/session_snapshot.h"

namespace lumaro::remote {

// What one streaming run did.
struct HostVideoStats {
  std::uint32_t width = 0;  // encoded size
  std::uint32_t height = 0;
  std::uint64_t frames = 0;  // access units sent
  double seconds = 0.0;
  EncoderInfo encoder;  // at the end of the run
};

// Latest control round trip in milliseconds; called on the streaming thread.
using RttProvider = std::function<double()>;

// The Host's video worker: captures the primary display, shrinks and converts each
// new picture, encodes at a steady 60 pictures a second (the last picture again
// when nothing changed), sends every access unit over the channel and adapts the
// bitrate once a second. Returns when stop is requested or maxFrames (0 = no limit)
// units were sent; raises the first pipeline error after closing the channel. When
// channelAccepted is false it first accepts the channel itself. Runs on its own
// thread, which owns the capture and the encoder; logger and rttProvider may be empty.
HostVideoStats streamDesktop(PlainVideoChannel& channel, const SessionSnapshot& snapshot,
                             std::stop_token stop, const std::shared_ptr<BufferedLogger>& logger,
                             const RttProvider& rttProvider, std::uint64_t maxFrames,
                             const DisplayResolution& viewerDisplay, NetworkKind viewerNetwork,
                             bool channelAccepted);

}  // namespace lumaro::remote
