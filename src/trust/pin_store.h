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

// Which way a pairing went, seen from this device. Recorded beside the pin, whose own
// format carries no direction: a peer that was only ever viewed by this device has not
// been allowed by this device's user to view or control it.
enum class PairingDirection : unsigned {
  PeerViewedThisDevice = 1,  // this device was the Host
  ThisDeviceViewedPeer = 2,  // this device was the Viewer
};
inline constexpr unsigned kAllPairingDirections = 3;

constexpr unsigned directionBit(PairingDirection direction) {
  return static_cast<unsigned>(direction);
}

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

  // The directions (bits of PairingDirection) recorded for deviceId while it holds
  // keyHash; none when nothing was recorded for that key. A store that keeps no
  // directions reports all of them.
  virtual unsigned readDirections(const std::string& /*deviceId*/, const KeyHash& /*keyHash*/) {
    return kAllPairingDirections;
  }
  // Adds direction to what is recorded for deviceId with keyHash (a record of another key
  // is replaced). Throws PairingError when it cannot be stored.
  virtual void recordDirection(const std::string& /*deviceId*/, const KeyHash& /*keyHash*/,
                               PairingDirection /*direction*/) {}
};

}  // namespace lumaro::remote
