/*
 * Adapts the TLS connection and the bare TLS stream to the exact-read callable that
 * wire::readFrame consumes. Each returned reader calls the blocking readExact once per request and
 * turns its false-and-text result into a thrown std::runtime_error.
 */
#include "net/tls_frame_reader.h"

#include <stdexcept>
#include <utility>

namespace lumaro::remote {
namespace {

// A non-empty stream text wins and is moved out; an empty one, which the stream leaves when the
// read was cut short by the owner or by the peer ending the session, becomes closedText.
[[noreturn]] void raise(std::string& error, const std::string& closedText) {
  throw std::runtime_error(error.empty() ? closedText : std::move(error));
}

}  // namespace

wire::ReadExact tlsReadExact(TlsConnection& connection, std::string closedText) {
  // The connection is captured by reference and closedText by value, so the reader may outlive the
  // caller's string but not the connection.
  return [&connection, closedText = std::move(closedText)](std::span<std::uint8_t> buffer) {
    std::string error;
    if (!connection.readExact(buffer, error)) {
      raise(error, closedText);
    }
  };
}

wire::ReadExact tlsReadExact(TlsStream& stream, const std::atomic<bool>& keepReading,
                             std::string closedText) {
  // keepReading is held by reference and read on every call, so clearing it later also stops a
  // reader made earlier.
  return
      [&stream, &keepReading, closedText = std::move(closedText)](std::span<std::uint8_t> buffer) {
        std::string error;
        if (!stream.readExact(buffer, keepReading, error)) {
          raise(error, closedText);
        }
      };
}

wire::Frame readTlsFrame(TlsConnection& connection, std::size_t maxPayload,
                         const std::string& closedText) {
  // A fresh reader is built per frame, copying closedText into it.
  return wire::readFrame(tlsReadExact(connection, closedText), maxPayload);
}

}  // namespace lumaro::remote
