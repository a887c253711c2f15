/*
 * Writes the Hello, PairingProof and consent documents as compact JSON text and reads them back
 * from parsed JsonValue trees. The Hello writers validate their texts and capabilities before
 * emitting anything and raise WireError on a bad argument. The readers rely on the JsonValue type
 * and size checks, then add the identity rule and the view-bit rule on top.
 */
#include "wire/control_messages.h"

#include <limits>

#include "base/utf8.h"
#include "wire/json_writer.h"
#include "wire/wire_error.h"

namespace lumaro::remote::wire {
namespace {

std::string readIdentityText(const JsonValue& hello, std::string_view name, std::size_t maxBytes) {
  const std::string& text = hello.member(name).asString(maxBytes);
  if (text.empty() || text.find('\0') != std::string::npos) {
    throw WireError("Invalid Hello identity");
  }
  return text;
}

}  // namespace

std::string helloText(std::string_view text, std::size_t maxBytes) {
  if (text.empty() || text.size() > maxBytes || !base::isValidUtf8(text)) {
    throw WireError("Invalid Hello UTF-8 text");
  }
  return jsonString(text);
}

std::string helloCapabilities(std::uint32_t capabilities) {
  // Only 1 and 3 are written. 0 and 2 lack the view bit, and every larger value is refused.
  if (capabilities != kCapabilityView && capabilities != kCapabilityViewAndControl) {
    throw WireError("Invalid Hello capabilities");
  }
  return std::to_string(capabilities);
}

std::string beginHelloDocument(std::string_view deviceId, std::string_view name,
                               std::uint32_t capabilities) {
  std::string document = "{\"deviceId\":";
  // deviceId is validated before name, and both before capabilities, so an empty deviceId with
  // capabilities 7 raises the UTF-8 text error.
  document += helloText(deviceId, kMaxHelloDeviceIdBytes);
  document += ",\"name\":";
  document += helloText(name, kMaxHelloNameBytes);
  document += ",\"capabilities\":";
  document += helloCapabilities(capabilities);
  return document;
}

std::string pairingProofPayload(bool accepted) {
  return accepted ? "{\"accepted\":true}" : "{\"accepted\":false}";
}

std::string consentRequestPayload(std::uint32_t capabilities) {
  // The consent writers emit the number as given; readCapabilities applies the view-bit rule on
  // the receiving side.
  std::string document = "{\"capabilities\":";
  document += std::to_string(capabilities);
  document += "}";
  return document;
}

std::string consentResultPayload(std::uint32_t granted, std::uint64_t epoch) {
  std::string document = "{\"capabilities\":";
  document += std::to_string(granted);
  document += ",\"epoch\":";
  document += std::to_string(epoch);
  document += "}";
  return document;
}

std::string readHelloDeviceId(const JsonValue& hello) {
  return readIdentityText(hello, "deviceId", kMaxHelloDeviceIdBytes);
}

std::string readHelloName(const JsonValue& hello) {
  return readIdentityText(hello, "name", kMaxHelloNameBytes);
}

std::uint32_t readCapabilities(const JsonValue& message) {
  const auto capabilities = static_cast<std::uint32_t>(
      message.member("capabilities").asUnsigned(kCapabilityView | kCapabilityControl));
  if ((capabilities & kCapabilityView) == 0) {
    throw WireError("View capability is required");
  }
  return capabilities;
}

HelloIdentity readHelloIdentity(const JsonValue& hello) {
  HelloIdentity identity;
  identity.deviceId = readHelloDeviceId(hello);
  identity.name = readHelloName(hello);
  // The read order decides which error a document with several faults raises: a bad deviceId is
  // reported before a bad capabilities value.
  identity.capabilities = readCapabilities(hello);
  return identity;
}

bool readPairingProof(const JsonValue& message) { return message.member("accepted").asBool(); }

ConsentResult readConsentResult(const JsonValue& message) {
  ConsentResult result;
  result.granted = readCapabilities(message);
  result.epoch = message.member("epoch").asUnsigned(std::numeric_limits<std::uint64_t>::max());
  return result;
}

}  // namespace lumaro::remote::wire
