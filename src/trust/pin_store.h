#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/key_hash.h"
#include "trust/pairing_error.h"

namespace lumaro::remote {

// What a device remembers about a paired peer.
struct PairedDevicePin {
  std::string deviceId;  // UTF-8, 1..256 bytes
  std::string name;      // UTF-8, 0..1024 bytes
  KeyHash keyHash{};     // never all zero

  bool operator==(const PairedDevicePin&) const = default;
};

inline constexpr std::size_t kMaxDeviceIdBytes = 256;
inline constexpr std::size_t kMaxDeviceNameBytes = 1024;

// The identity text rule shared by pairing and the pin store: empty only if allowEmpty, at
// most maxBytes bytes, no NUL ("Invalid pairing identity text"), strict UTF-8 ("Invalid
// pairing UTF-8"). Throws PairingError.
void checkIdentityText(std::string_view text, std::size_t maxBytes, bool allowEmpty);

// Where pins live. Implementations serialise their own work; any thread may call them.
// Failures are PairingError exceptions carrying the designed texts.
class PinStore {
 public:
  virtual ~PinStore() = default;

  // The pin stored for deviceId, or nothing when that device was never paired.
  virtual std::optional<PairedDevicePin> readPin(const std::string& deviceId) = 0;

  // Stores pin if, and only if, the stored pin still equals expectedPrevious (as an
  // earlier readPin returned it); otherwise "Pairing pin changed during confirmation;
  // retry pairing".
  virtual void writePin(const PairedDevicePin& pin,
                        const std::optional<PairedDevicePin>& expectedPrevious) = 0;
};

}  // namespace lumaro::remote
