// The root helper's refusals, run for real as root on packages built with dpkg-deb: a
// helper built with a test key checks the copy it makes and refuses before apt is ever
// asked. (Installing a good package is the package test's, in a clean Debian root.)
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/base64.h"
#include "testing/child_process.h"
#include "testing/root.h"
#include "testing/temp_directory.h"

namespace lumaro::remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The private half of the key the test helper is built with; it signs nothing else.
constexpr const char* kTestKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIGNke7xICxhQRUCyesk1a4Uun196KXHTsNA8GjaZ3g3X\n"
    "-----END PRIVATE KEY-----\n";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sign(const std::string& message) {
  BIO* bio = BIO_new_mem_buf(kTestKey, -1);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::uint8_t signature[64];
  std::size_t size = sizeof signature;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                 message.size());
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return base64Encode(signature);
}

// A minimal Debian package of that name and version, built by dpkg-deb.
fs::path buildPackage(const fs::path& folder, const std::string& name, const std::string& version,
                      const std::string& file) {
  const fs::path tree = folder / ("tree-" + name + version);
  fs::create_directories(tree / "DEBIAN");
  std::ofstream(tree / "DEBIAN" / "control")
      << "Package: " << name << "\nVersion: " << version
      << "\nArchitecture: all\nMaintainer: Test <test@lumaro.invalid>\nDescription: test\n";
  const fs::path deb = folder / file;
  testing::ChildProcess build(
      {"dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()});
  const auto status = build.waitExit(60s);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << build.output();
  return deb;
}

// The helper's exit status and what it said.
std::pair<int, std::string> runHelper(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {LUMARO_TEST_UPDATE_HELPER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testing::ChildProcess helper(argv);
  const auto status = helper.waitExit(60s);
  return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, helper.output()};
}

TEST(UpdateHelper, RefusesEverythingButASignedPackageOfOurs) {
  if (!testing::runningAsRoot()) GTEST_SKIP() << "the helper runs as root";
  testing::TempDirectory folder("lumaro-helper");
  const fs::path good = buildPackage(folder.path(), "lumaro-remote", "99.0.0", "good.deb");
  const std::string goodSignature = sign(readFile(good));
  const fs::path other = buildPackage(folder.path(), "another-package", "99.0.0", "other.deb");
  const fs::path link = folder.path() / "link.deb";
  fs::create_symlink(good, link);
  const fs::path capitals = folder.path() / "good.DEB";
  fs::copy_file(good, capitals);

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"not started by the updater", {"--install", good.string(), goodSignature}, 2, "usage:"},
      {"bad signature",
       {"--started-by-updater", good.string(), sign("something else")},
       1,
       "update refused: the Ed25519 signature does not match"},
      {"signature of another file",
       {"--started-by-updater", other.string(), goodSignature},
       1,
       "update refused: the Ed25519 signature does not match"},
      {"another package, signed",
       {"--started-by-updater", other.string(), sign(readFile(other))},
       1,
       "update refused: not a lumaro-remote package"},
      {"a link to a signed package",
       {"--started-by-updater", link.string(), goodSignature},
       1,
       "update refused: the package is a symbolic link"},
      {".DEB",
       {"--started-by-updater", capitals.string(), goodSignature},
       1,
       "update refused: not a .deb package"},
      {"missing file",
       {"--started-by-updater", (folder.path() / "none.deb").string(), goodSignature},
       1,
       "update refused: cannot open the package"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [status, said] = runHelper(c.arguments);
    EXPECT_EQ(status, c.status) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // Whatever it refused, no copy stays behind.
    EXPECT_FALSE(fs::exists("/var/tmp/lumaro-update-helper-test/update.deb"));
  }
  fs::remove_all("/var/tmp/lumaro-update-helper-test");
}

}  // namespace
}  // namespace lumaro::remote
