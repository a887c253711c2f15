#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace lumaro::remote {

// The two successes a Host reports: a completed pairing and a completed connection.
enum class HostEvent : std::uint8_t {
  PairingSuccess = 0,
  ConnectionSuccess = 1,
};

// "pairing-success" / "connection-success": the event's name in log lines.
std::string_view hostEventText(HostEvent event);

// "/api/lumaro/remote/" + the event's name: where the event is posted.
std::string_view hostEventPath(HostEvent event);

// "pairingSuccesses" / "connectionSuccesses": the counter member of the server's answer.
std::string_view hostEventCounter(HostEvent event);

// What a Host session reports through. Never blocks on the network; any thread.
using HostEventSink = std::function<void(HostEvent)>;

}  // namespace lumaro::remote
