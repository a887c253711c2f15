#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/socket.h"

namespace lumaro::remote::platform {

// The socket steps under the TLS stream. Each returns 0 or the errno of the failure;
// none retries anything but an interrupted call.

// Receives up to buffer.size() bytes; received = 0 means the peer ended the stream.
int tlsReceive(SocketHandle socket, std::span<std::uint8_t> buffer, std::size_t& received);

// Sends up to bytes.size() bytes (never raising SIGPIPE); sent = 0 means nothing went out.
int tlsSend(SocketHandle socket, std::span<const std::uint8_t> bytes, std::size_t& sent);

// SO_RCVTIMEO and/or SO_SNDTIMEO in milliseconds.
int setSocketTimeouts(SocketHandle socket, int milliseconds, bool receive, bool send);

// Shuts both directions down; errors are ignored (the peer may be gone). Any thread.
void shutdownSocket(SocketHandle socket);

}  // namespace lumaro::remote::platform
