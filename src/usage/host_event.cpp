/*
 * Maps each HostEvent to its log name, request path and acknowledgement counter; any value other
 * than PairingSuccess, even one outside the enum, gets the connection-success strings.
 */
#include "usage/host_event.h"

namespace lumaro::remote {

std::string_view hostEventText(HostEvent event) {
  return event == HostEvent::PairingSuccess ? "pairing-success" : "connection-success";
}

std::string_view hostEventPath(HostEvent event) {
  return event == HostEvent::PairingSuccess ? "/api/lumaro/remote/pairing-success"
                                            : "/api/lumaro/remote/connection-success";
}

std::string_view hostEventCounter(HostEvent event) {
  return event == HostEvent::PairingSuccess ? "pairingSuccesses" : "connectionSuccesses";
}

}  // namespace lumaro::remote
