#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/json_value.h"

namespace lumaro::remote::wire {

// Capability bits of the Hello and consent messages: view is always required.
inline constexpr std::uint32_t kCapabilityView = 1;
inline constexpr std::uint32_t kCapabilityControl = 2;
// What a Viewer asks for with control, and what a Host always offers.
inline constexpr std::uint32_t kCapabilityViewAndControl = kCapabilityView | kCapabilityControl;

inline constexpr std::size_t kMaxHelloDeviceIdBytes = 256;
inline constexpr std::size_t kMaxHelloNameBytes = 1024;

// ---- Writing (documents are written without whitespace) ----

// A quoted JSON string for a Hello member. Raises WireError "Invalid Hello UTF-8 text"
// when `text` is empty, longer than `maxBytes` or not valid UTF-8.
std::string helloText(std::string_view text, std::size_t maxBytes);

// The capabilities number as decimal text. Raises WireError "Invalid Hello capabilities"
// for anything but 1 (view) or 3 (view and control).
std::string helloCapabilities(std::uint32_t capabilities);

// The start of every Hello document, with the opening brace and without the closing one:
//   {"deviceId":<helloText(deviceId,256)>,"name":<helloText(name,1024)>,"capabilities":N
// The ClientHello and ServerHello writers append "," + their own members + "}".
std::string beginHelloDocument(std::string_view deviceId, std::string_view name,
                               std::uint32_t capabilities);

// {"accepted":true} or {"accepted":false}
std::string pairingProofPayload(bool accepted);
// {"capabilities":N}
std::string consentRequestPayload(std::uint32_t capabilities);
// {"capabilities":G,"epoch":E}
std::string consentResultPayload(std::uint32_t granted, std::uint64_t epoch);

// ---- Reading (every JSON violation raises WireError "Invalid JSON value/schema") ----

// "deviceId": a string of at most 256 bytes; empty or containing a NUL byte raises
// WireError "Invalid Hello identity".
std::string readHelloDeviceId(const JsonValue& hello);
// "name": a string of at most 1024 bytes; same identity rule.
std::string readHelloName(const JsonValue& hello);
// "capabilities": unsigned, at most 3; without the view bit raises WireError
// "View capability is required". Also the rule of ConsentRequest and ConsentResult.
std::uint32_t readCapabilities(const JsonValue& message);

struct HelloIdentity {
  std::string deviceId;
  std::string name;
  std::uint32_t capabilities = 0;
};

// deviceId, name, capabilities read in that order (the Host's order for a ClientHello).
HelloIdentity readHelloIdentity(const JsonValue& hello);

// PairingProof: "accepted", boolean.
bool readPairingProof(const JsonValue& message);

struct ConsentResult {
  std::uint32_t granted = 0;
  std::uint64_t epoch = 0;
};

// ConsentResult: capabilities as readCapabilities, "epoch" unsigned up to 64 bits. The
// rule tying the epoch to the control bit belongs to the consent exchange.
ConsentResult readConsentResult(const JsonValue& message);

}  // namespace lumaro::remote::wire
