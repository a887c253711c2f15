#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "base/clock.h"
#include "desktop/display_resolution.h"
#include "logging/buffered_logger.h"
#include "net/network_kind.h"
#include "video/host/desktop_capture.h"
#include "video/host/plain_video_channel.h"
#include "video/host/session_snapshot.h"
#include "video/host/video_encoder.h"
#include "video/host/video_stream_channel.h"
#include "video/output_size.h"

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

// How one streaming run is set up. The platform members may stay empty, which
// selects the platform's own capture, display query, encoder and steady clock;
// unit tests fill them with fakes.
struct StreamDesktopOptions {
  SessionSnapshot snapshot;                // handed to the channel's accept
  std::shared_ptr<BufferedLogger> logger;  // may be empty
  RttProvider rttProvider;                 // may be empty: 100 ms is assumed
  std::uint64_t maxFrames = 0;             // access units to send; 0 = no limit
  DisplayResolution viewerDisplay;         // all zeros when the Viewer reported none
  NetworkKind viewerNetwork = NetworkKind::Unknown;
  // The Viewer's low-latency mode: a change is captured as soon as its damage arrives
  // (still at most 60 pictures a second) instead of on the next 60 Hz tick, and a
  // still screen is repeated every 100 ms instead of 60 times a second.
  bool captureOnDamage = false;
  // False when the loop must first accept the Viewer's connection itself (the
  // loopback check); the session accepts it before starting the loop.
  bool channelAccepted = false;

  std::function<std::unique_ptr<DesktopCapture>()> openCapture;
  std::function<DisplayResolution()> queryDisplay;
  std::function<std::unique_ptr<VideoEncoder>(VideoSize size, EncoderLog log)> openEncoder;
  std::shared_ptr<base::Clock> clock;
};

// The Host's video worker: captures the primary display, shrinks and converts each
// new picture, encodes at a steady 60 pictures a second (the last picture again
// when nothing changed; see captureOnDamage for the low-latency pacing), sends every access unit
// over the channel and adapts the bitrate once a second. Returns when stop is requested (wherever
// the stop lands: sleep, capture, encode or send) or when options.maxFrames units were sent; raises
// the first pipeline error after closing the channel. Runs on its own thread, which owns the
// capture and the encoder.
HostVideoStats streamDesktop(PlainVideoChannel& channel, std::stop_token stop,
                             const StreamDesktopOptions& options);
HostVideoStats streamDesktop(VideoStreamChannel& channel, std::stop_token stop,
                             const StreamDesktopOptions& options);

}  // namespace lumaro::remote
