/*
 * Encodes a frame as an 8-byte header plus its payload. The header is a big-endian length, the
 * protocol version, the type code and a big-endian reserved field. readFrame reads one frame back
 * through a caller-supplied ReadExact. Both directions consult isValidType and payloadLimit, so
 * encode refuses any frame that readFrame would reject for its type or its size.
 */
#include "wire/frame_codec.h"

#include <array>
#include <stdexcept>

#include "wire/big_endian.h"
#include "wire/wire_error.h"

namespace lumaro::remote::wire {
namespace {

std::vector<std::uint8_t> encodeFrame(std::uint8_t type, std::uint16_t reserved,
                                      std::span<const std::uint8_t> payload) {
  if (!isValidType(type)) {
    throw std::invalid_argument("unknown message type");
  }
  // The type limits are far below 0xFFFFFFFF, so the length always fits the header.
  if (payload.size() > payloadLimit(type)) {
    throw std::length_error("payload exceeds protocol limit");
  }
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + kFrameHeaderSize);
  appendBigEndian32(out, static_cast<std::uint32_t>(payload.size()));
  out.push_back(kProtocolVersion);
  out.push_back(type);
  // The reserved value is written as given, but readFrame accepts only zero here.
  appendBigEndian16(out, reserved);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode(const Frame& frame) {
  return encodeFrame(frame.type, frame.reserved, frame.payload);
}

std::vector<std::uint8_t> encode(MessageType type, std::span<const std::uint8_t> payload) {
  return encodeFrame(typeCode(type), 0, payload);
}

Frame readFrame(const ReadExact& readExact, std::size_t maxPayload) {
  std::array<std::uint8_t, kFrameHeaderSize> header{};
  readExact(header);
  const std::uint32_t length = readBigEndian32(header, 0);
  const std::uint8_t version = header[4];
  const std::uint8_t type = header[5];
  if (version != kProtocolVersion || header[6] != 0 || header[7] != 0 || !isValidType(type) ||
      length > maxPayload || length > payloadLimit(type)) {
    throw WireError("Invalid/oversized protocol frame");
  }
  Frame frame;
  // frame.reserved keeps its default of 0, the only value the checks let through.
  frame.type = type;
  frame.payload.resize(length);
  if (length > 0) {
    readExact(frame.payload);
  }
  return frame;
}

}  // namespace lumaro::remote::wire
