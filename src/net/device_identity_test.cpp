/*
 * Tests the identity layer against a temporary data directory. It covers slot validation, the
 * names and modes of the created files, and reuse on later calls. It also covers independent
 * slots, a new certificate issued for a kept key, refusal when the key is missing or foreign, and
 * a single identity under concurrent first use. The fixture paths follow identityKeyName and
 * identitySubject for slot v1, with a .pem suffix under keys and certificates.
 */
#include "net/device_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/tls_peers.h"

namespace lumaro::remote {
namespace {

namespace fs = std::filesystem;

// The error_code overload ends the listing quietly on failure, so a directory that does not exist
// reads as empty rather than throwing.
std::vector<fs::path> filesIn(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    files.push_back(entry.path());
  }
  return files;
}

// lstat looks at the path itself, not a link target; the mask keeps only permission and set-id
// bits, so a directory mode of 040700 becomes 0700.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Returns the error text, or records a failure and returns an empty string when nothing is thrown;
// exceptions of other types pass through.
std::string expectIdentityError(const IdentityLocation& location) {
  try {
    loadOrCreateIdentity(location);
  } catch (const IdentityError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

class DeviceIdentityTest : public ::testing::Test {
 protected:
  testing::TempDirectory data_;
  IdentityLocation location_{data_.path(), "v1"};
  // Hard-coded from the expected naming, so any change in how a slot maps to file names makes
  // these tests fail.
  fs::path keyFile_ = data_.path() / "keys" / "Lumaro Remote Device Identity v1.pem";
  fs::path certificateFile_ =
      data_.path() / "certificates" / "CN=Lumaro Remote Local Device v1.pem";
};

TEST(IdentitySlotTest, SlotRule) {
  struct Case {
    std::string slot;
    bool valid;
  };
  const Case cases[] = {
      {"v1", true},    {std::string(64, 'a'), true},  {"Az09-", true},
      {"", false},     {std::string(65, 'a'), false}, {"v_1", false},
      {"v 1", false},  {"v\xC3\xA9", false},          {"../v1", false},
      {"v1/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(isValidIdentitySlot(c.slot), c.valid);
    // Each refused slot must fail before anything is written: the data directory stays empty, with
    // no keys or certificates folder created.
    if (!c.valid) {
      testing::TempDirectory data;
      EXPECT_EQ(expectIdentityError({data.path(), c.slot}), "Invalid Remote identity slot");
      EXPECT_TRUE(filesIn(data.path()).empty());
    }
  }
}

TEST(IdentitySlotTest, LongestSlotCreatesAnIdentity) {
  testing::TempDirectory data;
  // 64 characters is the upper bound of the slot rule; the identity created for it must have a
  // non-zero key hash.
  const DeviceIdentity identity = loadOrCreateIdentity({data.path(), std::string(64, 'Q')});
  EXPECT_FALSE(isZeroKeyHash(identity.keyHash()));
}

TEST_F(DeviceIdentityTest, FirstUseCreatesOneKeyAndOneCertificateAndLaterUsesReuseThem) {
  const DeviceIdentity first = loadOrCreateIdentity(location_);
  EXPECT_EQ(filesIn(data_.path() / "keys"), std::vector<fs::path>{keyFile_});
  EXPECT_EQ(filesIn(data_.path() / "certificates"), std::vector<fs::path>{certificateFile_});
  // Directory 0700 and key file 0600 leave the private key readable and writable only by its
  // owner.
  EXPECT_EQ(modeOf(data_.path() / "keys"), 0700u);
  EXPECT_EQ(modeOf(keyFile_), 0600u);

  const DeviceIdentity second = loadOrCreateIdentity(location_);
  // The second call must load the stored files rather than make new ones: the same DER, the same
  // key hash, and still one file in each store.
  EXPECT_EQ(second.certificateDer(), first.certificateDer());
  EXPECT_EQ(localKeyHash(location_), first.keyHash());
  EXPECT_EQ(filesIn(data_.path() / "keys").size(), 1u);
  EXPECT_EQ(filesIn(data_.path() / "certificates").size(), 1u);
  // Parsing the stored certificate must give the same hash the identity reports for itself.
  EXPECT_EQ(publicKeyHash(first.certificateDer()), first.keyHash());
}

TEST_F(DeviceIdentityTest, SlotsAreIndependent) {
  const KeyHash v1 = localKeyHash(location_);
  const KeyHash v2 = localKeyHash({data_.path(), "v2"});
  // Different slots give different key pairs, and each gets its own file in the shared keys
  // directory.
  EXPECT_NE(v1, v2);
  EXPECT_EQ(filesIn(data_.path() / "keys").size(), 2u);
}

TEST_F(DeviceIdentityTest, DeletingOnlyTheCertificateKeepsTheKeyHash) {
  const DeviceIdentity first = loadOrCreateIdentity(location_);
  ASSERT_TRUE(fs::remove(certificateFile_));
  const DeviceIdentity second = loadOrCreateIdentity(location_);
  EXPECT_EQ(second.keyHash(), first.keyHash());
  // A new certificate is issued for the kept key, so the DER changes while the key hash stays the
  // same.
  EXPECT_NE(second.certificateDer(), first.certificateDer());
  EXPECT_TRUE(fs::exists(certificateFile_));
}

TEST_F(DeviceIdentityTest, MissingOrForeignKeyIsReportedAndNothingIsReplaced) {
  loadOrCreateIdentity(location_);
  std::vector<std::uint8_t> certificateBefore;
  {
    std::ifstream in(certificateFile_, std::ios::binary);
    certificateBefore.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* name;
    bool foreignKey;
  };
  // Each case first removes the key file. The certificate must still match the bytes saved before
  // the loop, proving that a failed load rewrote nothing.
  for (const Case c : {Case{"key deleted", false}, Case{"key of another identity", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove(keyFile_);
    if (c.foreignKey) {
      // Another slot's key copied into place: present, but not this certificate's key.
      testing::TempDirectory other;
      // An identity made in another directory supplies a key with the same file name but a
      // different key pair.
      loadOrCreateIdentity({other.path(), "v1"});
      fs::copy_file(other.path() / "keys" / keyFile_.filename(), keyFile_);
    }
    EXPECT_EQ(expectIdentityError(location_),
              "Saved Remote identity private key is unavailable; identity was not replaced");
    std::ifstream in(certificateFile_, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), certificateBefore);
    // A deleted key is not recreated and a foreign key is not removed: the call refuses rather
    // than replacing anything.
    EXPECT_EQ(fs::exists(keyFile_), c.foreignKey);
  }
}

TEST_F(DeviceIdentityTest, ConcurrentFirstUsesCreateOneIdentity) {
  std::vector<KeyHash> hashes(6);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      // Six threads race for first use of one empty directory; the jthreads join when the block
      // ends, before the hashes are read.
      threads.emplace_back([&, i] { hashes[i] = localKeyHash(location_); });
    }
  }
  // Every thread must get the same hash, and only one key and one certificate may exist
  // afterwards.
  EXPECT_EQ(std::set<KeyHash>(hashes.begin(), hashes.end()).size(), 1u);
  EXPECT_EQ(filesIn(data_.path() / "keys").size(), 1u);
  EXPECT_EQ(filesIn(data_.path() / "certificates").size(), 1u);
}

TEST(PublicKeyHashTest, NoCertificateAndGarbage) {
  try {
    // An empty span is the no-certificate case, which has its own text, apart from the usable-key
    // refusal.
    publicKeyHash({});
    ADD_FAILURE();
  } catch (const IdentityError& error) {
    EXPECT_STREQ(error.what(), "TLS peer did not provide a certificate");
  }
  const std::vector<std::uint8_t> garbage(100, 0x30);
  try {
    // Bytes that do not form a certificate with a usable key give the usable-key text too.
    publicKeyHash(garbage);
    ADD_FAILURE();
  } catch (const IdentityError& error) {
    EXPECT_STREQ(error.what(), "TLS certificate does not contain a usable public key");
  }
}

}  // namespace
}  // namespace lumaro::remote
