#include "native/status_snapshot.h"

#include <charconv>
#include <cmath>
#include <mutex>

#include "native/native_instance.h"
#include "native/utf8_repair.h"
#include "wire/json_writer.h"

namespace lumaro::remote {
namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// What "%f" writes in the C locale: fixed notation, six digits after a point.
// printf would follow the host program's LC_NUMERIC, and a UI that called
// setlocale(LC_ALL, "") in a German or French session would get 50,000000,
// which is not JSON. "%f" of a NaN or an infinity ("nan", "inf") is not a JSON
// number either; such a value is no measurement, so it reads as the document
// without one does: 0.000000.
std::string fixedSixDigits(double value) {
  if (!std::isfinite(value)) {
    value = 0.0;
  }
  char text[512];  // the largest double in fixed notation fits
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return std::string(text, result.ptr);
}

void member(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += wire::jsonString(value);
}

void member(std::string& out, const char* name, bool value) {
  out += name;
  out += boolText(value);
}

}  // namespace

void fillFromStatus(SnapshotContent& content, const ServiceStatus& status) {
  content.status = status.status;
  content.discoveryStatus = status.discoveryStatus;
  content.hostEnabled = status.hostEnabled;
  content.busy = status.busy;
  content.streaming = status.streaming;
  content.canControl = status.canControl;
  content.audioActive = status.audioActive;
  content.audioStatus = status.audioStatus;
  content.role = status.role;
  content.listeningPort = status.listeningPort;
  content.queuedImages = status.queuedImages;
  content.controlRttMs = status.controlRttMs;
  content.pairing = status.pairing;
  content.devices.clear();
  content.devices.reserve(status.devices.size());
  for (const ReachableDevice& device : status.devices) {
    content.devices.push_back({device.device.key, device.device.name, device.device.deviceId});
  }
}

std::string buildStatusSnapshot(const NativeInstance& instance) {
  SnapshotContent content;
  // Without a service the content keeps its defaults: "Starting", all numbers 0.
  if (const std::shared_ptr<RemoteService> service = serviceWithDueImage(instance)) {
    fillFromStatus(content, service->statusCopy());
  }
  content.computerName = instance.computerName;
  // A Linux path is bytes; the document shows it as text.
  content.logDirectory = replaceInvalidUtf8((instance.dataDirectory / "Logs").string());
  {
    const std::lock_guard lock(instance.settingsMutex);
    content.deviceId = instance.deviceId;
    content.includeAudio = instance.includeAudio;
    content.lowLatency = instance.lowLatency;
  }
  withUpdater(instance, 0, [&](Updater& updater) {
    content.updateAvailable = updater.updateAvailable();
    content.automaticUpdates = updater.automaticChecks();
    content.updateStatus = updater.status();
    return 0;
  });
  return writeStatusSnapshot(content);
}

std::string writeStatusSnapshot(const SnapshotContent& c) {
  std::string out;
  out.reserve(512 + c.devices.size() * 128);
  member(out, "{\"status\":", c.status);
  member(out, ",\"discoveryStatus\":", c.discoveryStatus);
  member(out, ",\"deviceId\":", c.deviceId);
  member(out, ",\"computerName\":", c.computerName);
  member(out, ",\"version\":", std::string("0.7.0"));
  member(out, ",\"logDirectory\":", c.logDirectory);
  member(out, ",\"hostEnabled\":", c.hostEnabled);
  member(out, ",\"includeAudio\":", c.includeAudio);
  member(out, ",\"lowLatency\":", c.lowLatency);
  member(out, ",\"busy\":", c.busy);
  member(out, ",\"streaming\":", c.streaming);
  member(out, ",\"canControl\":", c.canControl);
  member(out, ",\"audioActive\":", c.audioActive);
  member(out, ",\"audioStatus\":", c.audioStatus);
  member(out, ",\"beingRemotelyControlled\":", c.streaming && c.role == SessionRole::Host);
  out += ",\"listeningPort\":" + std::to_string(c.listeningPort);
  out += ",\"queuedImages\":" + std::to_string(c.queuedImages);
  out += ",\"controlRttMs\":";
  out += fixedSixDigits(c.controlRttMs);
  member(out, ",\"updateAvailable\":", c.updateAvailable);
  member(out, ",\"automaticUpdates\":", c.automaticUpdates);
  member(out, ",\"updateStatus\":", c.updateStatus);
  out += ",\"pairing\":";
  if (c.pairing) {
    member(out, "{\"requestId\":", c.pairing->requestId);
    member(out, ",\"peerName\":", c.pairing->peerName);
    member(out, ",\"code\":", c.pairing->code);
    member(out, ",\"identityChanged\":", c.pairing->identityChanged);
    out += '}';
  } else {
    out += "null";
  }
  out += ",\"devices\":[";
  for (std::size_t i = 0; i < c.devices.size(); ++i) {
    if (i != 0) out += ',';
    member(out, "{\"id\":", c.devices[i].id);
    member(out, ",\"name\":", c.devices[i].name);
    member(out, ",\"deviceId\":", c.devices[i].deviceId);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace lumaro::remote
