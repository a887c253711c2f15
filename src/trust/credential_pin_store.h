#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/private_file.h"
#include "trust/pin_store.h"

namespace lumaro::remote {

// Pins as private credentials: one 0600 file per credential target name
// ("LumaroRemote/paired-device/<slot>/<64 hex of SHA-256(deviceId)>") under
// <dataDirectory>/credentials, replaced atomically. A process-wide lock serialises every
// read and every read-compare-write of all stores. A corrupt credential is reported on
// every read and never repaired or deleted here.
class CredentialPinStore final : public PinStore {
 public:
  // How pins are stored. The rename is the commit: a pin that is in place but whose folder
  // could not be synced to disk is stored (the pairing succeeded), and warn (when set,
  // called on the writing thread under the store lock) receives one line for the log.
  // syncDirectory replaces the writer's directory sync step in tests.
  struct Storage {
    std::function<void(const std::string&)> warn;
    base::DirectorySync syncDirectory;
  };

  // Throws PairingError "Invalid Remote credential slot" unless the slot is 1..64
  // characters of a-z, A-Z, 0-9 and '-'.
  CredentialPinStore(std::filesystem::path dataDirectory, std::string slot, Storage storage = {});

  std::optional<PairedDevicePin> readPin(const std::string& deviceId) override;
  void writePin(const PairedDevicePin& pin,
                const std::optional<PairedDevicePin>& expectedPrevious) override;

  // Directions live in their own private file per device,
  // <dataDirectory>/pairing-directions/<slot>/<64 hex of SHA-256(deviceId)>, holding the
  // key hash they belong to and the direction bits: "<64 hex> <bits>\n". A missing,
  // unreadable or malformed file, or one of another key, records nothing.
  unsigned readDirections(const std::string& deviceId, const KeyHash& keyHash) override;
  void recordDirection(const std::string& deviceId, const KeyHash& keyHash,
                       PairingDirection direction) override;
  std::filesystem::path directionPath(const std::string& deviceId) const;

  // The credential target name of a device (checks the identifier first).
  std::string targetName(const std::string& deviceId) const;
  // Where that credential's file lives.
  std::filesystem::path credentialPath(const std::string& deviceId) const;

  // The designed blob: version 1, L1 and L2 big-endian, key hash, identifier, name.
  static std::vector<std::uint8_t> encodeBlob(const PairedDevicePin& pin);
  // Parses and checks a stored blob for deviceId; throws the corrupt-credential texts.
  static PairedDevicePin decodeBlob(std::span<const std::uint8_t> blob,
                                    const std::string& deviceId);

 private:
  std::optional<PairedDevicePin> readUnlocked(const std::string& deviceId) const;
  unsigned readDirectionsUnlocked(const std::string& deviceId, const KeyHash& keyHash) const;

  std::filesystem::path dataDirectory_;
  std::string slot_;
  Storage storage_;
};

}  // namespace lumaro::remote
