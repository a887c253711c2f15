/*
 * Turns the core's JSON status document into a Snapshot, and answers two questions about discovery
 * from its text. parseSnapshot() requires most members and takes some only when present. Any
 * failure, whether from the JSON reader or from the checks here, is rethrown as one runtime_error
 * that calls the document unreadable. discoveryFailure() and discoveryReported() match
 * discoveryStatus against fixed texts.
 */
#include "app/snapshot.h"

#include <stdexcept>

#include "wire/json_reader.h"

namespace lumaro::remote::app {

namespace {
constexpr std::size_t kMaxText = 65536;
}

Snapshot parseSnapshot(std::string_view document) {
  try {
    const wire::JsonValue root = wire::parseJson(document);
    const auto text = [&](const wire::JsonValue& object, std::string_view name) {
      return object.member(name).asString(kMaxText);
    };
    Snapshot s;
    s.status = text(root, "status");
    s.discoveryStatus = text(root, "discoveryStatus");
    s.deviceId = text(root, "deviceId");
    s.computerName = text(root, "computerName");
    s.version = text(root, "version");
    s.logDirectory = text(root, "logDirectory");
    s.hostEnabled = root.member("hostEnabled").asBool();
    s.includeAudio = root.member("includeAudio").asBool();
    s.lowLatency = root.member("lowLatency").asBool();
    s.busy = root.member("busy").asBool();
    s.streaming = root.member("streaming").asBool();
    s.audioActive = root.member("audioActive").asBool();
    s.audioStatus = text(root, "audioStatus");
    // queuedImages takes any 64-bit value, while listeningPort is capped at 65535 before its cast
    // to unsigned.
    s.queuedImages = root.member("queuedImages").asUnsigned(UINT64_MAX);
    s.controlRttMs = root.member("controlRttMs").asDouble();
    // The optional members use optionalMember(), which gives null when a member is absent; the
    // field then keeps its Snapshot default.
    if (const auto* member = root.optionalMember("canControl")) s.canControl = member->asBool();
    if (const auto* member = root.optionalMember("beingRemotelyControlled")) {
      s.beingRemotelyControlled = member->asBool();
    }
    if (const auto* member = root.optionalMember("listeningPort")) {
      s.listeningPort = static_cast<unsigned>(member->asUnsigned(65535));
    }
    // The update members, where the document has them.
    if (const auto* member = root.optionalMember("updateAvailable")) {
      s.updateAvailable = member->asBool();
    }
    if (const auto* member = root.optionalMember("automaticUpdates")) {
      s.automaticUpdates = member->asBool();
    }
    // updateStatus is read only when present, and otherwise stays empty.
    if (root.optionalMember("updateStatus") != nullptr) s.updateStatus = text(root, "updateStatus");
    const wire::JsonValue& pairing = root.member("pairing");
    // A null pairing means there is no question. Any kind other than an object or null rejects the
    // whole document.
    if (pairing.kind == wire::JsonValue::Kind::Object) {
      s.pairing =
          PairingQuestion{text(pairing, "requestId"), text(pairing, "peerName"),
                          text(pairing, "code"), pairing.member("identityChanged").asBool()};
    } else if (pairing.kind != wire::JsonValue::Kind::Null) {
      throw std::runtime_error("pairing is neither an object nor null");
    }
    const wire::JsonValue& devices = root.member("devices");
    // devices must be an array, which may be empty, and every item needs all three text members.
    if (devices.kind != wire::JsonValue::Kind::Array) throw std::runtime_error("devices");
    for (const wire::JsonValue& device : devices.items) {
      s.devices.push_back({text(device, "id"), text(device, "name"), text(device, "deviceId")});
    }
    return s;
  } catch (const std::exception& error) {
    // The inner message is kept, for example "unreadable status document (devices)".
    throw std::runtime_error(std::string("unreadable status document (") + error.what() + ")");
  }
}

std::optional<std::string> discoveryFailure(const Snapshot& snapshot) {
  const std::string& text = snapshot.discoveryStatus;
  // DNS-SD is matched by prefix, so an appended reason, as in "DNS-SD service unavailable: Daemon
  // not running", still counts; the IPv6 text must match exactly.
  if (text.starts_with("DNS-SD service unavailable") ||
      text == "No active IPv6 network interface") {
    return text;
  }
  return std::nullopt;
}

bool discoveryReported(const Snapshot& snapshot) {
  // An empty status and "Starting DNS-SD" both count as not reported yet.
  return !snapshot.discoveryStatus.empty() && snapshot.discoveryStatus != "Starting DNS-SD";
}

}  // namespace lumaro::remote::app
