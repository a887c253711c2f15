#pragma once

#include <cstdint>
#include <vector>

#include "wire/message_type.h"

namespace lumaro::remote::wire {

// One protocol message. `type` is the raw code from the header so that a received
// frame can carry any code the decoder accepted; compare it with `is`.
struct Frame {
  std::uint8_t type = 0;
  // Header bytes 6 and 7; every frame this system sends has 0 here.
  std::uint16_t reserved = 0;
  std::vector<std::uint8_t> payload;

  bool is(MessageType messageType) const { return type == typeCode(messageType); }
  bool operator==(const Frame&) const = default;
};

}  // namespace lumaro::remote::wire
