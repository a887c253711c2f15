/*
 * Exercises CredentialPinStore against a temporary data directory. It covers slot validation, pin
 * round trips with file modes, the exact blob bytes, and target names that keep path-like
 * identifiers inside the credentials folder. It also covers identity text checks, corrupt files
 * that are reported and left unchanged, the compare-and-write rule, a failed folder sync after
 * commit, and the direction files. The fixture builds one store on slot "v1" with a sample pin.
 * putRaw plants arbitrary bytes where a credential belongs, so decoding can be tested on hand-made
 * blobs.
 */
#include "trust/credential_pin_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "base/private_file.h"
#include "testing/error_of.h"
#include "testing/tls_peers.h"

namespace lumaro::remote {
namespace {

namespace fs = std::filesystem;

// Bytes are seed, seed+1, and so on, wrapping at 256, so hashOf(0x10) is 0x10 through 0x2F. At
// most one byte can be zero, so every seed passes the zero-key check.
KeyHash hashOf(std::uint8_t seed) {
  KeyHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) {
    hash[i] = static_cast<std::uint8_t>(seed + i);
  }
  return hash;
}

using testing::errorOf;

std::vector<std::uint8_t> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class CredentialPinStoreTest : public ::testing::Test {
 protected:
  // Writes through writePrivateFile directly and creates the folders with ordinary
  // create_directories, bypassing the store's encoder and its checks.
  void putRaw(const std::string& deviceId, const std::vector<std::uint8_t>& blob) {
    const fs::path path = store_.credentialPath(deviceId);
    fs::create_directories(path.parent_path());
    ASSERT_EQ(base::writePrivateFile(path, blob).outcome, base::PrivateFileOutcome::Committed);
  }

  testing::TempDirectory data_;
  CredentialPinStore store_{data_.path(), "v1"};
  PairedDevicePin pin_{"2f1c3a9e-0000-4000-8000-000000000001", "Office PC", hashOf(1)};
};

TEST(CredentialSlotTest, SlotRule) {
  testing::TempDirectory data;
  for (const std::string& slot :
       std::vector<std::string>{"", "v_1", "a b", "../x", std::string(65, 'x')}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(errorOf([&] { CredentialPinStore(data.path(), slot); }),
              "Invalid Remote credential slot");
  }
  EXPECT_NO_THROW(CredentialPinStore(data.path(), std::string(64, 'x')));
}

TEST_F(CredentialPinStoreTest, NeverPairedReadsEmptyAndPinsRoundTrip) {
  EXPECT_FALSE(store_.readPin(pin_.deviceId));
  // The cases are the sample pin, a two-byte UTF-8 identifier with an empty name, and the longest
  // identifier and name the checks allow. At 256 + 1024 bytes, the last one's file is 37 + 1280 =
  // 1317 bytes.
  for (const PairedDevicePin& pin :
       {pin_, PairedDevicePin{"device-\xC3\xA9", "", hashOf(9)},
        PairedDevicePin{std::string(256, 'i'), std::string(1024, 'n'), hashOf(3)}}) {
    SCOPED_TRACE(pin.deviceId.size());
    store_.writePin(pin, std::nullopt);
    EXPECT_EQ(store_.readPin(pin.deviceId), pin);
    const fs::path path = store_.credentialPath(pin.deviceId);
    // The file must hold exactly the header plus both texts, be mode 0600, and sit in a 0700
    // folder.
    EXPECT_EQ(fileBytes(path).size(), 37 + pin.deviceId.size() + pin.name.size());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST_F(CredentialPinStoreTest, BlobLayout) {
  const std::vector<std::uint8_t> blob =
      CredentialPinStore::encodeBlob(PairedDevicePin{"ab", "xyz", hashOf(0x10)});
  // Version 1, then the identifier length 0x0002 and the name length 0x0003, big-endian.
  std::vector<std::uint8_t> expected = {1, 0, 2, 0, 3};
  const KeyHash hash = hashOf(0x10);
  expected.insert(expected.end(), hash.begin(), hash.end());
  for (const char c : std::string("abxyz")) {
    expected.push_back(static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(blob, expected);
}

TEST_F(CredentialPinStoreTest, TargetNamesAreFixedFormAndStayInsideTheFolder) {
  const std::string target = store_.targetName(pin_.deviceId);
  EXPECT_TRUE(target.starts_with("LumaroRemote/paired-device/v1/"));
  EXPECT_EQ(target.size(), std::string("LumaroRemote/paired-device/v1/").size() + 64);
  // Hashing is case-sensitive, so identifiers differing only in case get separate pins.
  EXPECT_NE(store_.targetName("Device-A"), store_.targetName("device-a"));
  for (const std::string id : {"../../../etc/passwd", "/etc/passwd", "..", "a/../../b"}) {
    SCOPED_TRACE(id);
    const fs::path path = store_.credentialPath(id);
    // Path-like identifiers are only hash input, so each one lands directly in the slot folder and
    // can be written there.
    EXPECT_EQ(path.parent_path(), data_.path() / "credentials/LumaroRemote/paired-device/v1");
    store_.writePin(PairedDevicePin{id, "x", hashOf(2)}, std::nullopt);
    EXPECT_TRUE(fs::exists(path));
  }
}

TEST_F(CredentialPinStoreTest, IdentityTextRules) {
  struct Case {
    std::string deviceId;
    std::string name;
    std::string text;
  };
  // The cases are one byte over each length limit, an empty identifier, embedded NULs and four
  // kinds of invalid UTF-8. Each one throws before any pin is written.
  const Case cases[] = {
      {std::string(257, 'i'), "n", "Invalid pairing identity text"},
      {"", "n", "Invalid pairing identity text"},
      {std::string("a\0b", 3), "n", "Invalid pairing identity text"},
      {"id", std::string(1025, 'n'), "Invalid pairing identity text"},
      {"id", std::string("n\0", 2), "Invalid pairing identity text"},
      {"\xC0\xAF", "n", "Invalid pairing UTF-8"},           // overlong '/'
      {"id", "\xED\xA0\x80", "Invalid pairing UTF-8"},      // surrogate
      {"id", "\xF4\x90\x80\x80", "Invalid pairing UTF-8"},  // above U+10FFFF
      {"id", "abc\xE2\x82", "Invalid pairing UTF-8"},       // truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(errorOf([&] {
                store_.writePin({c.deviceId, c.name, hashOf(1)}, std::nullopt);
              }),
              c.text);
  }
  // readPin checks the identifier as well, before any file is touched.
  EXPECT_EQ(errorOf([&] { store_.readPin(std::string(257, 'i')); }),
            "Invalid pairing identity text");
  EXPECT_EQ(errorOf([&] {
              store_.writePin({"id", "n", KeyHash{}}, std::nullopt);
            }),
            "Invalid pin key");
}

TEST_F(CredentialPinStoreTest, CorruptCredentialsAreReportedAndLeftAlone) {
  std::vector<std::uint8_t> good = CredentialPinStore::encodeBlob(pin_);
  std::vector<std::uint8_t> versionTwo = good;
  versionTwo[0] = 2;
  std::vector<std::uint8_t> longer = good;
  longer.push_back(0);
  std::vector<std::uint8_t> shorter = good;
  shorter.pop_back();
  const std::vector<std::uint8_t> zeroKey =
      CredentialPinStore::encodeBlob({pin_.deviceId, pin_.name, KeyHash{}});
  const std::vector<std::uint8_t> otherId = CredentialPinStore::encodeBlob(
      {"2f1c3a9e-0000-4000-8000-000000000002", pin_.name, hashOf(1)});
  std::vector<std::uint8_t> badUtf8 =
      CredentialPinStore::encodeBlob({pin_.deviceId, "\xFF", hashOf(1)});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
    std::string text;
  };
  // 36 bytes fails the header check. 100000 bytes exceeds the read limit, which surfaces as the
  // lengths text without any parsing.
  const Case cases[] = {
      {"36 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 36),
       "Corrupt paired-device credential"},
      {"version 2", versionTwo, "Corrupt paired-device credential"},
      {"one byte longer", longer, "Corrupt paired-device credential lengths"},
      {"one byte shorter", shorter, "Corrupt paired-device credential lengths"},
      {"huge", std::vector<std::uint8_t>(100000, 1), "Corrupt paired-device credential lengths"},
      {"zero key", zeroKey, "Invalid paired-device credential identity"},
      {"other identifier", otherId, "Invalid paired-device credential identity"},
      {"name not UTF-8", badUtf8, "Invalid pairing UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putRaw(pin_.deviceId, c.blob);
    // Reading twice shows nothing was repaired. writePin fails with the same text because its
    // comparison read throws first, and the bytes stay as planted.
    EXPECT_EQ(errorOf([&] { store_.readPin(pin_.deviceId); }), c.text);
    EXPECT_EQ(errorOf([&] { store_.readPin(pin_.deviceId); }), c.text);
    EXPECT_EQ(errorOf([&] { store_.writePin(pin_, std::nullopt); }), c.text);
    EXPECT_EQ(fileBytes(store_.credentialPath(pin_.deviceId)), c.blob);
  }
}

TEST_F(CredentialPinStoreTest, WriteComparesWithTheExpectedPreviousPin) {
  store_.writePin(pin_, std::nullopt);
  const std::string changed = "Pairing pin changed during confirmation; retry pairing";
  PairedDevicePin renamed = pin_;
  renamed.name = "Other name";
  PairedDevicePin rekeyed = pin_;
  rekeyed.keyHash = hashOf(50);
  // A stale expectation fails whether it says "absent" or names a pin with another name, and the
  // stored pin stays unchanged. Only the exact current pin as the expectation lets the rekey
  // through.
  EXPECT_EQ(errorOf([&] { store_.writePin(rekeyed, std::nullopt); }), changed);
  EXPECT_EQ(errorOf([&] { store_.writePin(rekeyed, renamed); }), changed);
  EXPECT_EQ(store_.readPin(pin_.deviceId), pin_);
  store_.writePin(rekeyed, pin_);
  EXPECT_EQ(store_.readPin(pin_.deviceId), rekeyed);
  // Another store object (another session) sees the same credentials.
  CredentialPinStore other(data_.path(), "v1");
  EXPECT_EQ(other.readPin(pin_.deviceId), rekeyed);
  EXPECT_FALSE(CredentialPinStore(data_.path(), "v2").readPin(pin_.deviceId));
}

// The rename is the commit: a pin in place whose folder could not be synced is a stored
// pin, or the user would see a pairing reported as failed that was in fact kept.
TEST_F(CredentialPinStoreTest, AFailedFolderSyncAfterTheRenameIsAStoredPinAndAWarning) {
  std::vector<std::string> warnings;
  // warn collects the lines, and the sync step always returns EIO after the rename has committed.
  CredentialPinStore store(data_.path(), "v1",
                           {[&](const std::string& line) { warnings.push_back(line); },
                            [](const fs::path&) { return EIO; }});
  // errorOf must report that nothing was thrown: the pin counts as stored, and the read that
  // follows confirms it.
  EXPECT_EQ(errorOf([&] { store.writePin(pin_, std::nullopt); }), "(no error)");
  EXPECT_EQ(store.readPin(pin_.deviceId), pin_);
  EXPECT_EQ(warnings,
            std::vector<std::string>{
                "Paired-device pin stored, but its folder could not be synced to disk (errno " +
                std::to_string(EIO) + ")"});
}

TEST_F(CredentialPinStoreTest, UnreadableCredentialReportsTheError) {
  const fs::path path = store_.credentialPath(pin_.deviceId);
  // A directory at the file's path makes the read fail with an errno other than ENOENT or EFBIG.
  // writePin fails on the same read before it writes anything.
  fs::create_directories(path);  // a folder where the credential file belongs
  EXPECT_EQ(errorOf([&] { store_.readPin(pin_.deviceId); }),
            "Credential Manager pin read failed: 1");
  EXPECT_EQ(errorOf([&] { store_.writePin(pin_, std::nullopt); }),
            "Credential Manager pin read failed: 1");
}

// Directions sit beside the pin, whose blob keeps its designed bytes; they belong to the
// key they were recorded for, and a record nobody can read records nothing.
TEST_F(CredentialPinStoreTest, DirectionsBelongToTheKeyAndLeaveThePinBlobAlone) {
  constexpr auto viewed = PairingDirection::PeerViewedThisDevice;
  constexpr auto viewing = PairingDirection::ThisDeviceViewedPeer;
  store_.writePin(pin_, std::nullopt);
  // Directions live in their own file, so the pin blob must be byte-for-byte the same after they
  // are recorded.
  const std::vector<std::uint8_t> blob = fileBytes(store_.credentialPath(pin_.deviceId));
  EXPECT_EQ(store_.readDirections(pin_.deviceId, pin_.keyHash), 0u);
  store_.recordDirection(pin_.deviceId, pin_.keyHash, viewing);
  EXPECT_EQ(store_.readDirections(pin_.deviceId, pin_.keyHash), directionBit(viewing));
  store_.recordDirection(pin_.deviceId, pin_.keyHash, viewed);
  // Recording the second direction ORs it into the first, giving every bit.
  EXPECT_EQ(store_.readDirections(pin_.deviceId, pin_.keyHash), kAllPairingDirections);
  EXPECT_EQ(fileBytes(store_.credentialPath(pin_.deviceId)), blob);
  // Another key: nothing recorded for it, and recording replaces the old key's record.
  EXPECT_EQ(store_.readDirections(pin_.deviceId, hashOf(2)), 0u);
  store_.recordDirection(pin_.deviceId, hashOf(2), viewing);
  EXPECT_EQ(store_.readDirections(pin_.deviceId, hashOf(2)), directionBit(viewing));
  EXPECT_EQ(store_.readDirections(pin_.deviceId, pin_.keyHash), 0u);
  for (const std::string& broken :
       {std::string("garbage\n"), lowerHex(hashOf(2)) + " 7\n", lowerHex(hashOf(2)) + " 3"}) {
    SCOPED_TRACE(broken);
    ASSERT_TRUE(base::writePrivateFile(store_.directionPath(pin_.deviceId), broken).committed());
    EXPECT_EQ(store_.readDirections(pin_.deviceId, hashOf(2)), 0u);
  }
}

}  // namespace
}  // namespace lumaro::remote
