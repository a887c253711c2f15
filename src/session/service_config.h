#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "audio/audio_packet_callback.h"
#include "logging/buffered_logger.h"
#include "trust/pin_store.h"
#include "usage/host_event.h"

namespace lumaro::remote {

class ServiceNetworkSide;
class PlainVideoChannel;
struct SessionSnapshot;

// Replaces the Host's desktop checks (the supervisor's and the one before each injected
// input event) and its cursor poll in a running session: called every 500 ms on the
// supervisor; raising ends the session with the text.
using SessionHook = std::function<void()>;
// Replaces streamDesktop on the Host's video thread: runs until stop, or raises.
using VideoHook = std::function<void(PlainVideoChannel&, const SessionSnapshot&, std::stop_token)>;
// Receives the Viewer's FrameSize (content width and height in pixels) on the Host.
using FrameSizeHandler = std::function<void(std::uint32_t, std::uint32_t)>;

// The service's configuration, built by the native interface, copied into the service
// and again into each new session.
struct ServiceConfig {
  std::string deviceId;
  std::string deviceName;
  std::string identitySlot = "v1";
  // The per-user data directory: the identity's key and certificate stores and, without
  // a pinStore, the credential pin store live under it.
  std::filesystem::path dataDirectory;
  std::shared_ptr<BufferedLogger> logger;  // may be empty in tests: nothing is logged
  bool advertise = true;
  bool includeAudio = false;  // the remote-audio setting at start
  // The Viewer's low-latency mode at start: an adaptive presentation delay, smaller
  // audio buffers, and a Host asked to capture on damage.
  bool lowLatency = false;
  std::string listenAddress = "::";
  // Empty: each session uses the credential pin store of identitySlot.
  std::shared_ptr<PinStore> pinStore;
  // The network side: listener, discovery, route test and sessions. Empty: the service
  // runs without a listener or discovery, and a tested route cannot become a session.
  std::shared_ptr<ServiceNetworkSide> networkSide;
  // Where a Host reports its pairing and connection successes; empty: nowhere.
  HostEventSink hostEventSink;
  // Asked when Host mode is switched on; raises the text that refuses it (a Host
  // without a usable display). Empty: no check. The native interface sets it.
  std::function<void()> hostModeCheck;
  // Optional hooks; the native interface leaves them empty.
  SessionHook sessionHook;
  VideoHook videoHook;
  FrameSizeHandler frameSizeHandler;
  // Replaces the Host's loopback capture of the default output: runs on the capture
  // thread and delivers packets until its stop token fires.
  platform::audio::AudioCaptureFunction captureHook;
  // Replaces the Viewer's playback on the default output: called on the audio worker
  // for every accepted packet.
  platform::audio::AudioPlaybackHook playbackHook;
};

}  // namespace lumaro::remote
