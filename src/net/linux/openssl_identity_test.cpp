#include "net/linux/openssl_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <vector>

#include "testing/error_of.h"
#include "testing/tls_peers.h"

namespace lumaro::remote {
namespace {

std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute,
                                          int second) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  date.tm_hour = hour;
  date.tm_min = minute;
  date.tm_sec = second;
  return std::chrono::system_clock::from_time_t(timegm(&date));
}

std::string timeText(const ASN1_TIME* time) {
  std::tm date{};
  EXPECT_EQ(ASN1_TIME_to_tm(time, &date), 1);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &date);
  return text;
}

std::string nameText(const X509_NAME* name) {
  char text[256];
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

TEST(OpenSslIdentityTest, CertificateFieldsAndTwentyYearValidity) {
  struct Case {
    std::chrono::system_clock::time_point now;
    const char* notBefore;
    const char* notAfter;
  };
  const Case cases[] = {
      {utc(2026, 12, 12, 21, 52, 45), "2026-12-12 21:52:45", "2046-12-12 21:52:45"},
      {utc(2028, 2, 29, 23, 59, 59), "2028-02-29 23:59:59", "2048-02-28 23:59:59"},
      {utc(2028, 2, 28, 0, 0, 0), "2028-02-28 00:00:00", "2048-02-28 00:00:00"},
      {utc(2049, 12, 31, 23, 59, 59), "2049-12-31 23:59:59", "2069-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notBefore);
    testing::TempDirectory data;
    const DeviceIdentity identity = platform::findOrCreateIdentity(data.path(), "v1", c.now);
    X509* certificate = identity.native().certificate.get();
    EXPECT_EQ(timeText(X509_get0_notBefore(certificate)), c.notBefore);
    EXPECT_EQ(timeText(X509_get0_notAfter(certificate)), c.notAfter);
    EXPECT_EQ(nameText(X509_get_subject_name(certificate)), "/CN=Lumaro Remote Local Device v1");
    EXPECT_EQ(nameText(X509_get_issuer_name(certificate)), "/CN=Lumaro Remote Local Device v1");
    EXPECT_EQ(X509_get_signature_nid(certificate), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_get_ext_count(certificate), 0);
    EXPECT_EQ(X509_verify(certificate, identity.native().privateKey.get()), 1);
    char group[64] = {};
    std::size_t length = 0;
    ASSERT_EQ(
        EVP_PKEY_get_group_name(identity.native().privateKey.get(), group, sizeof group, &length),
        1);
    EXPECT_STREQ(group, "prime256v1");
  }
}

// The identity lock is process-wide, but the stores are shared by every process of the
// user: two processes that find no identity at the same moment must still end with one
// key, one certificate over it, and the same key hash.
TEST(OpenSslIdentityTest, ProcessesCreatingTheIdentityAtOnceEndWithOneIdentity) {
  constexpr int kRounds = 8;
  constexpr int kProcesses = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    testing::TempDirectory data;
    const IdentityLocation location{data.path(), "v1"};
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    std::vector<int> results;
    for (int i = 0; i < kProcesses; ++i) {
      int result[2];
      ASSERT_EQ(::pipe(result), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        ::close(result[0]);
        char start;
        // All children begin together, when the parent closes its end.
        (void)::read(go[0], &start, 1);
        KeyHash hash{};
        try {
          hash = localKeyHash(location);
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(::write(result[1], hash.data(), hash.size()) == 32 ? 0 : 2);
      }
      ::close(result[1]);
      children.push_back(pid);
      results.push_back(result[0]);
    }
    ::close(go[0]);
    ::close(go[1]);
    std::set<KeyHash> hashes;
    for (std::size_t i = 0; i < children.size(); ++i) {
      KeyHash hash{};
      EXPECT_EQ(::read(results[i], hash.data(), hash.size()), 32);
      ::close(results[i]);
      int status = 0;
      ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      hashes.insert(hash);
    }
    EXPECT_EQ(hashes.size(), 1u);
    KeyHash after{};
    ASSERT_NO_THROW(after = localKeyHash(location));
    EXPECT_EQ(hashes.count(after), 1u);
  }
}

// The rename is the commit: a key and certificate in place whose folders could not be
// synced are the identity, reported as warnings; the next lookup finds the same one.
TEST(OpenSslIdentityTest, AFailedFolderSyncAfterTheRenameKeepsTheNewIdentityWithWarnings) {
  testing::TempDirectory data;
  std::vector<std::string> warnings;
  const platform::IdentityStorage storage{
      [&](const std::string& line) { warnings.push_back(line); },
      [](const std::filesystem::path&) { return EIO; }};
  KeyHash created{};
  ASSERT_NO_THROW(created = platform::findOrCreateIdentity(
                                data.path(), "v1", std::chrono::system_clock::now(), storage)
                                .keyHash());
  const std::string tail =
      " was stored, but its folder could not be synced to disk (errno " + std::to_string(EIO) + ")";
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Remote identity file " + identityKeyName("v1") + ".pem" + tail,
                          "Remote identity file " + identitySubject("v1") + ".pem" + tail}));
  EXPECT_EQ(localKeyHash({data.path(), "v1"}), created);
}

// A process that holds the key store lock and never lets go must not hang every
// connection of this one: the wait ends with a clear error, and the lock is taken as soon
// as the holder is gone.
TEST(OpenSslIdentityTest, KeyStoreLockWaitIsBounded) {
  testing::TempDirectory data;
  std::filesystem::create_directories(data.path() / "keys");
  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(held[0]);
    ::close(release[1]);
    const int fd = ::open((data.path() / "keys").c_str(), O_RDONLY | O_DIRECTORY);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    (void)::write(held[1], locked ? "1" : "0", 1);
    char ignored;
    (void)::read(release[0], &ignored, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(release[0]);
  char locked = 0;
  ASSERT_EQ(::read(held[0], &locked, 1), 1);
  ::close(held[0]);
  ASSERT_EQ(locked, '1');

  EXPECT_EQ(testing::errorOf(
                [&] { platform::KeyStoreLock lock(data.path(), std::chrono::milliseconds(100)); }),
            platform::kKeyStoreLocked);

  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_EQ(testing::errorOf(
                [&] { platform::KeyStoreLock lock(data.path(), std::chrono::milliseconds(100)); }),
            "(no error)");
}

}  // namespace
}  // namespace lumaro::remote
