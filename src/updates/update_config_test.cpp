/*
 * Checks updateConfigProblem against a table of configurations, each built from a blank
 * UpdateConfig with only URL, key, version and the disabled flag set. Each returned message, or an
 * empty string when the config is usable, is compared with the expected one. A second test checks
 * the built-in config's default version and, in a build without a feed URL, the not-configured
 * message.
 */
#include "updates/update_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaro::remote {
namespace {

// 32 bytes of 0x01 and of 0x00, in Base64.
const std::string kKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
const std::string kZeroKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
// Has a path after the host, which the feed pattern requires.
const std::string kUrl = "https://updates.example.org/remote/linux/appcast.xml";

TEST(UpdateConfig, ChecksTheConfigurationInTheDesignedOrder) {
  const std::string disabled = "Updates are disabled in Debug builds; rebuild the project.";
  const std::string missing =
      "Updates are not enabled: Windows appcast URL and signing public key are not configured.";
  const std::string badUrl = "Update feed must use HTTPS with a host and plain path.";
  const std::string badKey = "Invalid Ed25519 update public key.";
  const std::string noVersion = "Update version is not configured.";
  struct Case {
    const char* name;
    std::string url;
    std::string key;
    std::string version;
    bool disabled;
    std::string problem;  // empty: usable
  };
  // Each bad case differs from a usable one in one field, so it isolates one check. The 43- and
  // 45-character keys fail on length; the '*' key has the right length of 44 and fails on
  // decoding. The empty-URL and empty-key cases stop at the missing-field check, before any
  // pattern or decoding runs.
  const std::vector<Case> cases = {
      {"usable", kUrl, kKey, "0.7.0", false, ""},
      {"usable with a port", "https://localhost:8443/a/b.xml", kKey, "0.7.0", false, ""},
      {"smoke mode wins over everything", "", "", "", true, disabled},
      {"no URL", "", kKey, "0.7.0", false, missing},
      {"no key", kUrl, "", "0.7.0", false, missing},
      {"plain HTTP", "http://updates.example.org/appcast.xml", kKey, "0.7.0", false, badUrl},
      {"query string", kUrl + "?channel=beta", kKey, "0.7.0", false, badUrl},
      {"no path", "https://updates.example.org", kKey, "0.7.0", false, badUrl},
      {"user in the authority", "https://me@updates.example.org/a.xml", kKey, "0.7.0", false,
       badUrl},
      {"fragment", kUrl + "#top", kKey, "0.7.0", false, badUrl},
      {"43 characters", kUrl, kKey.substr(0, 43), "0.7.0", false, badKey},
      {"45 characters", kUrl, kKey + "A", "0.7.0", false, badKey},
      {"not Base64", kUrl, std::string(43, '*') + "=", "0.7.0", false, badKey},
      {"all zero", kUrl, kZeroKey, "0.7.0", false, badKey},
      {"no version", kUrl, kKey, "", false, noVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateConfig config;
    config.appcastUrl = c.url;
    config.publicKey = c.key;
    config.version = c.version;
    config.disabled = c.disabled;
    // value_or("") maps a usable config's nullopt onto the empty expected problem, so both
    // outcomes compare in one EXPECT_EQ; SCOPED_TRACE names the failing row.
    EXPECT_EQ(updateConfigProblem(config).value_or(""), c.problem);
  }
}

TEST(UpdateConfig, TheDefaultBuildIsNotConfigured) {
  const UpdateConfig config = builtInUpdateConfig();
  EXPECT_EQ(config.version, "0.7.0");
  // A build given a feed URL has nothing to assert here, so the test is skipped rather than
  // failed.
  if (!config.appcastUrl.empty()) GTEST_SKIP() << "this build has an update feed";
  EXPECT_EQ(updateConfigProblem(config).value_or(""),
            "Updates are not enabled: Windows appcast URL and signing public key are not "
            "configured.");
}

}  // namespace
}  // namespace lumaro::remote
