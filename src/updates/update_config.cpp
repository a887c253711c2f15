/*
 * Turns the build's feed URL and key macros into an UpdateConfig and judges whether a config can
 * be used. updateConfigProblem runs its checks in a fixed order: smoke mode, then missing fields,
 * then the URL's shape, then the key, then the version. It returns the message of the first check
 * that fails, so a config with several problems reports only the earliest.
 */
#include "updates/update_config.h"

#include <algorithm>
#include <regex>

#include "net/base64.h"

#ifndef LUMARO_UPDATE_APPCAST_URL
// Fallback when the build defines no feed: the field stays empty and updateConfigProblem reports
// updates as not configured.
#define LUMARO_UPDATE_APPCAST_URL ""
#endif
#ifndef LUMARO_UPDATE_PUBLIC_KEY
#define LUMARO_UPDATE_PUBLIC_KEY ""
#endif

namespace lumaro::remote {

UpdateConfig builtInUpdateConfig() {
  UpdateConfig config;
  config.appcastUrl = LUMARO_UPDATE_APPCAST_URL;
  config.publicKey = LUMARO_UPDATE_PUBLIC_KEY;
  return config;
}

std::optional<std::string> updateConfigProblem(const UpdateConfig& config) {
  if (config.disabled) return "Updates are disabled in Debug builds; rebuild the project.";
  if (config.appcastUrl.empty() || config.publicKey.empty()) {
    return "Updates are not enabled: Windows appcast URL and signing public key are not "
           "configured.";
  }
  static const std::regex feed("^https://[A-Za-z0-9.-]+(:[0-9]+)?/[A-Za-z0-9/._~-]+$");
  if (!std::regex_match(config.appcastUrl, feed)) {
    return "Update feed must use HTTPS with a host and plain path.";
  }
  // Decoded before the length test so that one condition covers every key fault: a 44-character
  // key must decode to exactly 32 bytes that are not all zero.
  const auto key = base64DecodeStrict(config.publicKey);
  if (config.publicKey.size() != 44 || !key || key->size() != 32 ||
      std::all_of(key->begin(), key->end(), [](std::uint8_t b) { return b == 0; })) {
    return "Invalid Ed25519 update public key.";
  }
  if (config.version.empty()) return "Update version is not configured.";
  return std::nullopt;
}

}  // namespace lumaro::remote
