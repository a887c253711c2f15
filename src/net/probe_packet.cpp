/*
 * Builds, serializes and parses the 40-byte probe packet. request() and replyTo() set the kind and
 * one nonce field. encode() writes the magic, version, kind, two zero bytes and both fields at
 * fixed offsets. decode() checks length, magic, version, kind and reserved bytes in that order,
 * and copies the two fields back only after every check has passed.
 */
#include "net/probe_packet.h"

#include <algorithm>

namespace lumaro::remote {
namespace {

// Written at offsets 0–3 by encode() and compared by startsWithProbeMagic.
constexpr std::array<std::uint8_t, 4> kMagic = {'L', 'M', 'R', 'P'};

}  // namespace

ProbePacket ProbePacket::request(const std::array<std::uint8_t, 16>& nonce) {
  ProbePacket packet;
  packet.kind = kRequest;
  packet.fieldA = nonce;
  return packet;
}

ProbePacket ProbePacket::replyTo(const ProbePacket& request) {
  ProbePacket packet;
  packet.kind = kReply;
  // Field A of the reply stays zero; the request's A is echoed into B.
  packet.fieldB = request.fieldA;
  return packet;
}

std::array<std::uint8_t, ProbePacket::kSize> ProbePacket::encode() const {
  // Value-initialized, so the reserved bytes 6 and 7 stay zero, as decode() requires.
  std::array<std::uint8_t, kSize> bytes{};
  std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
  bytes[4] = kVersion;
  bytes[5] = kind;
  // Field A fills offsets 8–23 and field B fills 24–39.
  std::copy(fieldA.begin(), fieldA.end(), bytes.begin() + 8);
  std::copy(fieldB.begin(), fieldB.end(), bytes.begin() + 24);
  return bytes;
}

bool ProbePacket::decode(std::span<const std::uint8_t> bytes, ProbePacket& out,
                         std::string& error) {
  // Checked first, so every later index from 4 to 39 is in range.
  if (bytes.size() != kSize) {
    error = "probe packet must be exactly 40 bytes";
    return false;
  }
  if (!startsWithProbeMagic(bytes)) {
    error = "probe packet magic mismatch";
    return false;
  }
  if (bytes[4] != kVersion) {
    error = "unsupported probe packet version";
    return false;
  }
  if (bytes[5] != kRequest && bytes[5] != kReply) {
    error = "unknown probe packet kind";
    return false;
  }
  if (bytes[6] != 0 || bytes[7] != 0) {
    error = "probe packet reserved bytes must be zero";
    return false;
  }
  // out is written only here, so every failure leaves it untouched.
  out.kind = bytes[5];
  std::copy(bytes.begin() + 8, bytes.begin() + 24, out.fieldA.begin());
  std::copy(bytes.begin() + 24, bytes.begin() + 40, out.fieldB.begin());
  error.clear();
  return true;
}

bool startsWithProbeMagic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

}  // namespace lumaro::remote
