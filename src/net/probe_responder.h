#pragma once

#include <functional>
#include <stop_token>

#include "net/routes.h"
#include "net/socket.h"

namespace lumaro::remote {

// What the listener does with an accepted connection after the responder looked at it.
enum class ProbeAdmission {
  Tls,    // the first bytes are not a probe: continue with the TLS handshake
  Close,  // a probe (answered or not), or nothing usable before the deadline: close it
};

// The Host's responder rule, applied by the listener to each accepted connection. The
// listener makes the socket non-blocking and passes accept time + 3 s as the deadline
// for the whole exchange. Peeks (without consuming) until 4 bytes are there; "LMRP"
// makes it read the 40-byte request and answer it only when it is a valid request with
// a zero field B and sessionActive() is false at that moment, so a busy Host stays
// unreachable for new Viewers. Never closes the socket: the caller does on `Close`.
ProbeAdmission answerProbe(const Socket& socket, SteadyDeadline deadline, std::stop_token stopToken,
                           const std::function<bool()>& sessionActive);

}  // namespace lumaro::remote
