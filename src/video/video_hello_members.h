#pragma once

#include <string>
#include <string_view>

#include "desktop/display_resolution.h"
#include "net/network_kind.h"
#include "video/video_offer.h"
#include "wire/json_value.h"

// The video members of the Hello messages: what the Viewer asks for in its
// ClientHello and what the Host offers in its ServerHello. Pure; any thread.
// Failures raise wire::WireError carrying the designed text.
namespace lumaro::remote {

// The ClientHello: helloStart (the start of the Hello document, opening brace and
// identity members, without the closing brace) +
// ,"videoCodecs":["h264"],"audioRequested":..,"networkType":..,"display":{..}} ,
// with ,"lowLatency":true before the closing brace when the Viewer runs in its
// low-latency mode (a Host that does not know the member ignores it).
// Raises "Invalid Viewer display dimensions" unless the point size is valid and
// each pixel dimension lies in 2..16384.
std::string writeViewerVideoRequest(std::string_view helloStart, const DisplayResolution& display,
                                    NetworkKind network, bool audioRequested,
                                    bool lowLatency = false);

struct ViewerVideoRequest {
  bool h264 = true;
  DisplayResolution display;  // all zeros when the Viewer reported none
  NetworkKind network = NetworkKind::Unknown;
  bool lowLatency = false;  // capture on damage instead of on the 60 Hz tick
};

// The Host's reading of a parsed ClientHello. Raises "Invalid codec list",
// "Viewer does not support H.264", "Invalid Viewer display" or the JSON text (also
// for a "lowLatency" member that is not a boolean).
ViewerVideoRequest readViewerVideoRequest(const wire::JsonValue& clientHello);

// The ServerHello: helloStart + the video offer members + ("," +
// audioMembers when not empty) + "}". Raises "Video offer has no port" for port 0
// and "Encode video token failed" when the token cannot be encoded.
std::string writeHostVideoOffer(std::string_view helloStart, const VideoOffer& offer,
                                bool frameSizeSupported, std::string_view audioMembers);

struct HostVideoOffer {
  VideoOffer offer;
  bool frameSizeSupported = false;
};

// The Viewer's reading of a parsed ServerHello. Raises "Host did not negotiate
// H.264 TCP", "Invalid video port" or "Invalid video token" (a token must decode
// as strict Base64 to exactly 32 bytes).
HostVideoOffer readHostVideoOffer(const wire::JsonValue& serverHello);

}  // namespace lumaro::remote
