#pragma once

#include <stop_token>

#include "audio/audio_channel.h"
#include "audio/audio_offer.h"
#include "session/service_config.h"
#include "session/session.h"
#include "wire/protocol_state.h"

namespace lumaro::remote {

// The body of a session's audio worker thread: authenticates the channel, then runs
// the Host's sender (the configuration's capture hook, else the system's loopback
// capture) or the Viewer's receiver (the playback hook, else the default output)
// until the session stops. Shows "Sharing system audio" / "Remote audio enabled"
// while it runs; a failure ends the audio only: it is logged as a warning and shown
// as "Audio unavailable: " + its text, unless the session was stopping anyway. Always
// ends with the channel shut down and audioActive false.
//
// snapshot is the session's protocol state when the worker started (Consented);
// offer is the Host's offer (Viewer only), wiped once used; stop is the session's.
void runSessionAudio(Session& session, const ServiceConfig& config,
                     platform::audio::AudioChannel& channel, const wire::ProtocolState& snapshot,
                     platform::audio::AudioOffer& offer, std::stop_token stop);

}  // namespace lumaro::remote
