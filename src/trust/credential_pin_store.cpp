/*
 * Keeps each paired device's pin as a small binary file and its pairing directions as a one-line
 * text file. Both live under the data directory, named by the SHA-256 of the device identifier.
 * Every public read and read-modify-write takes one process-wide mutex and then calls the unlocked
 * readers, so a compare-and-write in writePin cannot interleave with another store object's write.
 * Failures become PairingError. A corrupt pin file is reported on each read and left untouched,
 * while an unreadable direction file counts as no directions.
 */
#include "trust/credential_pin_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/private_directory.h"
#include "base/private_file.h"
#include "net/device_identity.h"

namespace lumaro::remote {
namespace {

// One version byte, two 2-byte big-endian lengths and the 32-byte key hash.
constexpr std::size_t kHeaderBytes = 37;
// Larger than any valid blob (37 + 256 + 1024); a bigger file is corrupt.
constexpr std::size_t kMaxCredentialBytes = 4096;

// A function-local static, so every store object in the process shares this one mutex, created on
// first use.
std::mutex& pinLock() {
  static std::mutex lock;
  return lock;
}

// Turns a Sha256Error into a PairingError, choosing the text by whether the hash could not be
// initialized or failed later.
KeyHash pairingSha256(std::span<const std::uint8_t> bytes) {
  try {
    return sha256(bytes);
  } catch (const Sha256Error& failure) {
    throw PairingError(failure.initialization() ? "Cannot initialize pairing SHA-256"
                                                : "Pairing SHA-256 failed");
  }
}

// A path component of a target name: non-empty, only a-z, A-Z, 0-9 and '-', so that no
// name can climb out of the credentials folder or name an absolute path.
bool isSafeComponent(std::string_view component) {
  // Empty components are refused, so a doubled or trailing '/' in a target name fails. '.' is
  // outside the set, so ".." can never appear.
  return !component.empty() && std::all_of(component.begin(), component.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

CredentialPinStore::CredentialPinStore(std::filesystem::path dataDirectory, std::string slot,
                                       Storage storage)
    : dataDirectory_(std::move(dataDirectory)),
      slot_(std::move(slot)),
      storage_(std::move(storage)) {
  // The slot becomes a folder name, so it is checked once here. credentialPath checks it again as
  // one of the target's components.
  if (!isValidIdentitySlot(slot_)) {
    throw PairingError("Invalid Remote credential slot");
  }
}

std::string CredentialPinStore::targetName(const std::string& deviceId) const {
  // Rejects an empty or overlong identifier before hashing. The digest then gives a fixed 64-hex
  // last component whatever the identifier holds, so "../../etc/passwd" becomes plain hex.
  // Identifiers differing only in case give different names.
  checkIdentityText(deviceId, kMaxDeviceIdBytes, /*allowEmpty=*/false);
  const KeyHash digest = pairingSha256(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(deviceId.data()), deviceId.size()));
  return "LumaroRemote/paired-device/" + slot_ + "/" + lowerHex(digest);
}

std::filesystem::path CredentialPinStore::credentialPath(const std::string& deviceId) const {
  const std::string target = targetName(deviceId);
  std::filesystem::path path = dataDirectory_ / "credentials";
  std::size_t start = 0;
  // Splits the target on '/' and checks each piece. Using <= lets the last piece, which has no '/'
  // after it, be taken when find returns npos. For "LumaroRemote/paired-device/v1/<hex>" the loop
  // appends four components and stops when start reaches size + 1.
  while (start <= target.size()) {
    const std::size_t end = std::min(target.find('/', start), target.size());
    const std::string_view component(target.data() + start, end - start);
    if (!isSafeComponent(component)) {
      throw PairingError("Invalid Remote credential slot");
    }
    path /= std::string(component);
    start = end + 1;
  }
  return path;
}

std::vector<std::uint8_t> CredentialPinStore::encodeBlob(const PairedDevicePin& pin) {
  std::vector<std::uint8_t> blob;
  // For identifier "ab" and name "xyz" the blob is 37 + 2 + 3 = 42 bytes.
  blob.reserve(kHeaderBytes + pin.deviceId.size() + pin.name.size());
  blob.push_back(1);
  blob.push_back(static_cast<std::uint8_t>(pin.deviceId.size() >> 8));
  blob.push_back(static_cast<std::uint8_t>(pin.deviceId.size()));
  blob.push_back(static_cast<std::uint8_t>(pin.name.size() >> 8));
  blob.push_back(static_cast<std::uint8_t>(pin.name.size()));
  blob.insert(blob.end(), pin.keyHash.begin(), pin.keyHash.end());
  blob.insert(blob.end(), pin.deviceId.begin(), pin.deviceId.end());
  blob.insert(blob.end(), pin.name.begin(), pin.name.end());
  return blob;
}

PairedDevicePin CredentialPinStore::decodeBlob(std::span<const std::uint8_t> blob,
                                               const std::string& deviceId) {
  // A blob of 36 bytes or fewer cannot hold the 37-byte header, and only version 1 is understood.
  if (blob.size() <= 36 || blob[0] != 1) {
    throw PairingError("Corrupt paired-device credential");
  }
  const std::size_t idLength = (std::size_t{blob[1]} << 8) | blob[2];
  const std::size_t nameLength = (std::size_t{blob[3]} << 8) | blob[4];
  // The declared lengths must account for every byte exactly, so one byte too many or too few is
  // refused.
  if (blob.size() != kHeaderBytes + idLength + nameLength) {
    throw PairingError("Corrupt paired-device credential lengths");
  }
  PairedDevicePin pin;
  std::copy(blob.begin() + 5, blob.begin() + 37, pin.keyHash.begin());
  pin.deviceId.assign(reinterpret_cast<const char*>(blob.data() + kHeaderBytes), idLength);
  pin.name.assign(reinterpret_cast<const char*>(blob.data() + kHeaderBytes + idLength), nameLength);
  // The parsed texts get the same checks as on write. The stored identifier must equal the one
  // asked for, and an all-zero key hash is never accepted as a pin.
  checkIdentityText(pin.deviceId, kMaxDeviceIdBytes, false);
  checkIdentityText(pin.name, kMaxDeviceNameBytes, true);
  if (pin.deviceId != deviceId || isZeroKeyHash(pin.keyHash)) {
    throw PairingError("Invalid paired-device credential identity");
  }
  return pin;
}

std::optional<PairedDevicePin> CredentialPinStore::readUnlocked(const std::string& deviceId) const {
  const std::filesystem::path path = credentialPath(deviceId);
  std::vector<std::uint8_t> blob;
  // ENOENT means never paired. EFBIG means the file exceeded kMaxCredentialBytes. Any other error
  // puts its errno number in the message.
  const int error = base::readPrivateFile(path, kMaxCredentialBytes, blob);
  if (error == ENOENT) {
    return std::nullopt;
  }
  if (error == EFBIG) {
    throw PairingError("Corrupt paired-device credential lengths");
  }
  if (error != 0) {
    throw PairingError("Credential Manager pin read failed: " + std::to_string(error));
  }
  return decodeBlob(blob, deviceId);
}

std::optional<PairedDevicePin> CredentialPinStore::readPin(const std::string& deviceId) {
  const std::lock_guard lock(pinLock());
  return readUnlocked(deviceId);
}

void CredentialPinStore::writePin(const PairedDevicePin& pin,
                                  const std::optional<PairedDevicePin>& expectedPrevious) {
  checkIdentityText(pin.name, kMaxDeviceNameBytes, true);
  if (isZeroKeyHash(pin.keyHash)) {
    throw PairingError("Invalid pin key");
  }
  const std::lock_guard lock(pinLock());
  // Compare-and-write under the lock: the stored pin, or its absence, must equal what the caller
  // expected, otherwise another writer got in between. A corrupt or unreadable file throws here,
  // so writePin never overwrites it.
  const std::optional<PairedDevicePin> current = readUnlocked(pin.deviceId);
  if (current != expectedPrevious) {
    throw PairingError("Pairing pin changed during confirmation; retry pairing");
  }
  const std::filesystem::path path = credentialPath(pin.deviceId);
  // Every folder from credentials/ down to the slot's folder is private.
  int error = 0;
  // Walks from credentials/ down one component at a time, making each folder private: credentials,
  // LumaroRemote, paired-device, then the slot. It stops at the file's parent or at the first
  // failure.
  for (std::filesystem::path folder = dataDirectory_ / "credentials";;) {
    error = base::makePrivateDirectory(folder);
    if (error != 0 || folder == path.parent_path()) {
      break;
    }
    const auto relative = path.parent_path().lexically_relative(folder);
    folder /= *relative.begin();
  }
  base::PrivateFileResult written;
  if (error == 0) {
    written = base::writePrivateFile(path, encodeBlob(pin), storage_.syncDirectory);
  }
  // A folder failure skips the write and is reported with the same text as a write that did not
  // commit.
  if (error != 0 || !written.committed()) {
    throw PairingError("Credential Manager pin write failed; session not authorized");
  }
  // A rename that committed but whose folder sync failed still counts as stored. It only produces
  // a warning line, and only when warn is set.
  if (written.outcome == base::PrivateFileOutcome::CommittedDirectoryNotSynced && storage_.warn) {
    storage_.warn("Paired-device pin stored, but its folder could not be synced to disk (errno " +
                  std::to_string(written.error) + ")");
  }
}

std::filesystem::path CredentialPinStore::directionPath(const std::string& deviceId) const {
  // Reuses the credential file's name, the 64-hex digest, so each direction file is keyed the same
  // way as its pin but lives in its own folder.
  return dataDirectory_ / "pairing-directions" / slot_ / credentialPath(deviceId).filename();
}

unsigned CredentialPinStore::readDirectionsUnlocked(const std::string& deviceId,
                                                    const KeyHash& keyHash) const {
  std::vector<std::uint8_t> bytes;
  // Any read failure, including a missing file, yields 0 rather than an error.
  if (base::readPrivateFile(directionPath(deviceId), 128, bytes) != 0) return 0;
  const std::string text(bytes.begin(), bytes.end());
  const std::string expected = lowerHex(keyHash) + " ";
  // The text must be exactly the key's 64 hex digits, a space, one character and a newline, 67
  // bytes in all. A record written for another key fails the prefix and counts as nothing.
  if (text.size() != expected.size() + 2 || text.compare(0, expected.size(), expected) != 0 ||
      text.back() != '\n') {
    return 0;
  }
  const char bits = text[expected.size()];
  // Only '0' to '3' are accepted as bits; "7" or any other character reads as 0.
  return bits >= '0' && bits <= '3' ? static_cast<unsigned>(bits - '0') : 0;
}

unsigned CredentialPinStore::readDirections(const std::string& deviceId, const KeyHash& keyHash) {
  const std::lock_guard lock(pinLock());
  return readDirectionsUnlocked(deviceId, keyHash);
}

void CredentialPinStore::recordDirection(const std::string& deviceId, const KeyHash& keyHash,
                                         PairingDirection direction) {
  const std::lock_guard lock(pinLock());
  const std::filesystem::path path = directionPath(deviceId);
  // The new bit is OR-ed into what this key already has. A record for another key reads as 0, so
  // it is replaced, not merged.
  const unsigned bits = readDirectionsUnlocked(deviceId, keyHash) | directionBit(direction);
  const std::string text = lowerHex(keyHash) + " " + std::to_string(bits) + "\n";
  base::PrivateFileResult written;
  // The file is written only after both the pairing-directions folder and the slot folder have
  // been made private.
  if (base::makePrivateDirectory(dataDirectory_ / "pairing-directions") == 0 &&
      base::makePrivateDirectory(path.parent_path()) == 0) {
    written = base::writePrivateFile(path, text, storage_.syncDirectory);
  }
  if (!written.committed()) {
    throw PairingError("Paired-device direction write failed; session not authorized");
  }
}

}  // namespace lumaro::remote
