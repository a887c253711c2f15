#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lumaro::remote {

// The 40-byte "LMRP" reachability packet: magic, version 1, kind, two zero reserved
// bytes, field A (16 bytes) and field B (16 bytes). A request carries the client's
// nonce in A and zeros in B; a reply carries zeros in A and the request's nonce in B.
struct ProbePacket {
  static constexpr std::size_t kSize = 40;
  static constexpr std::uint8_t kVersion = 1;
  static constexpr std::uint8_t kRequest = 1;
  static constexpr std::uint8_t kReply = 2;

  std::uint8_t kind = kRequest;
  std::array<std::uint8_t, 16> fieldA{};
  std::array<std::uint8_t, 16> fieldB{};

  static ProbePacket request(const std::array<std::uint8_t, 16>& nonce);
  static ProbePacket replyTo(const ProbePacket& request);

  std::array<std::uint8_t, kSize> encode() const;
  // Accepts exactly 40 bytes with the magic, version 1, kind 1 or 2 and zero reserved
  // bytes; A and B are returned as they are. On failure, false and error names the flaw.
  static bool decode(std::span<const std::uint8_t> bytes, ProbePacket& out, std::string& error);

  friend bool operator==(const ProbePacket&, const ProbePacket&) = default;
};

// True when the first four bytes are the probe magic "LMRP".
bool startsWithProbeMagic(std::span<const std::uint8_t> bytes);

}  // namespace lumaro::remote
