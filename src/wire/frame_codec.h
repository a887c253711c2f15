#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "wire/frame.h"

namespace lumaro::remote::wire {

// Fills the whole span from a stream or raises the stream's own error (for example
// "Peer disconnected"). TLS streams, plain sockets and test buffers all adapt to it
// with a small lambda.
using ReadExact = std::function<void(std::span<std::uint8_t>)>;

// Header plus payload of `frame`, header fields big-endian.
// Raises std::invalid_argument "unknown message type" for an invalid type and
// std::length_error "payload exceeds protocol limit" when the payload is larger than
// the type's limit.
std::vector<std::uint8_t> encode(const Frame& frame);

// Same as encode(Frame{type, 0, payload}) without copying the payload twice.
std::vector<std::uint8_t> encode(MessageType type, std::span<const std::uint8_t> payload);

// Blocking reader: pulls exactly one frame through `readExact`, called once for the
// 8-byte header and once for the payload (not at all for an empty payload). Accepts only version 1,
// reserved 0, a valid type and a length within both `maxPayload` and the type's limit; otherwise
// raises WireError "Invalid/oversized protocol frame" before reading any payload byte. Errors of
// `readExact` propagate unchanged. Blocks as long as `readExact` blocks.
Frame readFrame(const ReadExact& readExact, std::size_t maxPayload);

}  // namespace lumaro::remote::wire
