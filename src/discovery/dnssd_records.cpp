/*
 * Builds and reads this service's DNS-SD records: the instance name and the nine TXT pairs this
 * device advertises, and the path from a resolved instance to a candidate device. parseTxt bounds
 * and splits the raw strings, and candidateFrom then requires id, name, an address and a nonzero
 * port and builds one endpoint. deviceKey forms the key that tells the same name apart on
 * different interfaces.
 */
#include "discovery/dnssd_records.h"

namespace lumaro::remote {

std::string instanceName(const std::string& deviceId) { return kInstancePrefix + deviceId; }

std::vector<std::pair<std::string, std::string>> advertisedTxt(const std::string& deviceId,
                                                               const std::string& name) {
  // busy is always "0": a busy Host withdraws its advertisement instead.
  return {{"id", deviceId}, {"name", name},  {"os", "4"},  {"proto", "1"}, {"tls", "1"},
          {"pair", "1"},    {"dhello", "1"}, {"cap", "3"}, {"busy", "0"}};
}

std::optional<std::map<std::string, std::string>> parseTxt(
    const std::vector<std::string>& entries) {
  // The count is checked first, so an oversized record is rejected before any string is split.
  if (entries.size() > kMaxTxtProperties) return std::nullopt;
  std::map<std::string, std::string> properties;
  for (const std::string& entry : entries) {
    // "a" without '=' gives key "a" and an empty value (substr up to npos takes everything). "k="
    // gives an empty value, and "=x" has an empty key and fails.
    const std::size_t equals = entry.find('=');
    std::string key = entry.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
    if (key.empty() || key.size() > kMaxTxtKeyBytes || value.size() > kMaxTxtValueBytes) {
      return std::nullopt;
    }
    properties.emplace(std::move(key), std::move(value));  // keeps the first occurrence
  }
  return properties;
}

std::optional<DiscoveredDevice> candidateFrom(const std::string& key, std::uint32_t interfaceIndex,
                                              const ResolvedInstance& resolved) {
  auto txt = parseTxt(resolved.txt);
  // A rejected TXT record rejects the whole candidate, as does a missing address or port 0.
  if (!txt || !resolved.address || resolved.port == 0) return std::nullopt;
  const auto id = txt->find("id");
  const auto name = txt->find("name");
  if (id == txt->end() || id->second.empty() || name == txt->end() || name->second.empty()) {
    return std::nullopt;
  }
  DiscoveredDevice device;
  device.key = key;
  device.deviceId = id->second;
  device.name = name->second;
  PeerEndpoint endpoint;
  endpoint.address = resolved.address->toString();
  endpoint.port = resolved.port;
  // For example, a link-local fe80:: address resolved on interface 3 gets scope id 3, while
  // fd00:1::b gets 0.
  endpoint.scopeId = resolved.address->isLinkLocal() ? interfaceIndex : 0;
  endpoint.interfaceIndex = interfaceIndex;
  device.endpoints.push_back(std::move(endpoint));
  device.txt = std::move(*txt);
  return device;
}

std::string deviceKey(const std::string& instance, std::uint32_t interfaceIndex) {
  // For example, "Lumaro-peer" on interface 3 gives "Lumaro-peer%3".
  return instance + "%" + std::to_string(interfaceIndex);
}

}  // namespace lumaro::remote
