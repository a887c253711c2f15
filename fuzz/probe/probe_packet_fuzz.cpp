// Any bytes into the probe packet decoder: no crash, and whatever it accepts encodes
// back to exactly the same 40 bytes (the decoder keeps nothing it does not check).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "net/probe_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lumaro::remote::ProbePacket;
  ProbePacket packet;
  std::string error;
  const bool ok = ProbePacket::decode(std::span<const std::uint8_t>(data, size), packet, error);
  if (ok) {
    const auto encoded = packet.encode();
    if (size != encoded.size() || std::memcmp(encoded.data(), data, size) != 0 || !error.empty()) {
      std::abort();
    }
    // The responder's reply to an accepted request is itself a valid packet.
    ProbePacket reply;
    if (!ProbePacket::decode(ProbePacket::replyTo(packet).encode(), reply, error)) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  lumaro::remote::startsWithProbeMagic(std::span<const std::uint8_t>(data, size));
  return 0;
}
