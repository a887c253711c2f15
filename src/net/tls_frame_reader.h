#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "net/tls_connection.h"
#include "net/tls_stream.h"
#include "wire/frame.h"
#include "wire/frame_codec.h"

namespace lumaro::remote {

// What a read that ended without a text of its own raises: the connection was closed
// (close(), a stop, the owner's flag) or the peer ended the TLS session.
inline constexpr const char* kPeerDisconnected = "Peer disconnected";

// Exact reads for wire::readFrame over TLS, the one place that turns the stream's
// bool-and-text results into the exceptions the frame reader expects: each call fills the
// whole span or raises std::runtime_error with the stream's text, or closedText when that
// text is empty. The connection (or stream and flag) must outlive the reader; it reads on
// the caller's thread and blocks as TlsConnection::readExact does.
wire::ReadExact tlsReadExact(TlsConnection& connection, std::string closedText = kPeerDisconnected);
// The same over a bare stream whose owner keeps its own flag (the audio channel).
wire::ReadExact tlsReadExact(TlsStream& stream, const std::atomic<bool>& keepReading,
                             std::string closedText = kPeerDisconnected);

// One frame of at most maxPayload bytes: wire::readFrame through tlsReadExact.
wire::Frame readTlsFrame(TlsConnection& connection, std::size_t maxPayload,
                         const std::string& closedText = kPeerDisconnected);

}  // namespace lumaro::remote
