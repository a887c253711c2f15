#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "net/device_identity.h"
#include "net/probe_result.h"
#include "net/tls_connection.h"
#include "net/tls_stream.h"

namespace lumaro::remote {

// The Viewer's control connection: a client-role TLS connection made over exactly the
// route a recent probe proved (same peer address, port and scope, same local address,
// same interface), never over a freshly chosen one. probe and expiresAt are the
// ReachableDevice's `probe` and `expiresAt`. Refuses a stale, failed or interface-less
// probe before touching the network ("TLS connect requires a fresh successful probe with
// its source interface") and a route that changed meanwhile ("Tested route changed or
// expired before TLS; probe again"); socket failures read "<step>: <code>" with the
// Winsock-style code. Blocks for at most 3 s of TCP connect plus the TLS setup; a stop
// is noticed within 100 ms while connecting and at once during the handshake. On
// failure: nothing, with `error` set, and no socket left open.
std::optional<TlsConnection> connectTls(const ProbeResult& probe,
                                        std::chrono::steady_clock::time_point expiresAt,
                                        const IdentityLocation& identity, std::stop_token stopToken,
                                        TlsStream::LogCallback log, std::string& error);

}  // namespace lumaro::remote
