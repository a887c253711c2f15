#pragma once

#include <functional>
#include <stop_token>

#include "wire/audio_frame_packet.h"

namespace lumaro::remote::platform::audio {

// Receives one captured packet on the capture thread.
using AudioPacketCallback = std::function<void(const wire::AudioFramePacket&)>;

// Shape of the Host's capture: delivers packets through the callback until the stop
// token fires; raises on failure. The configuration's capture hook has this shape.
using AudioCaptureFunction = std::function<void(std::stop_token, const AudioPacketCallback&)>;

// Replaces playback on the Viewer: called on the receiving thread for every accepted
// packet. The configuration's playback hook has this shape.
using AudioPlaybackHook = std::function<void(const wire::AudioFramePacket&)>;

}  // namespace lumaro::remote::platform::audio
