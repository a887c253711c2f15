#pragma once

#include <stop_token>

#include "net/peer_endpoint.h"
#include "net/probe_result.h"

namespace lumaro::remote {

// Runs one bidirectional reachability probe of the endpoint: a plain TCP connection
// (pinned to endpoint.interfaceIndex, else to its scope id, when nonzero) that sends a
// 40-byte request with a fresh nonce and expects its echo. Blocks the calling thread for
// at most about 11 s (3 s connect, 8 s exchange) and reacts to a stop within 100 ms.
// Never throws for network conditions: every outcome is in the result. Any thread;
// several probes may run at once.
ProbeResult probe(const PeerEndpoint& endpoint, std::stop_token stopToken = {});

}  // namespace lumaro::remote
