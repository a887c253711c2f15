#include "usage/event_id.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "base/secure_random.h"
#include "settings/device_id.h"

namespace lumaro::remote {

std::string newEventId() {
  std::array<std::uint8_t, 16> bytes{};
  if (!base::fillSecureRandom(bytes)) throw std::runtime_error("Cannot generate event UUID");
  return formatVersion4DeviceId(bytes);
}

std::string eventRequestBody(const std::string& eventId) {
  // The identifier is hex digits and dashes only, so it needs no escaping.
  return "{\"eventId\":\"" + eventId + "\"}";
}

}  // namespace lumaro::remote
