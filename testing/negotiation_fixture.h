#pragma once

// The session tests' scripted peers on the network test bed: a listener in device A's
// namespace, identities of their own for both sides, pins kept in memory, and helpers to
// speak the control protocol by hand. Included by the session's negotiation tests only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/device_identity.h"
#include "net/ipv6_address.h"
#include "net/probe.h"
#include "net/tls_connection.h"
#include "net/tls_frame_reader.h"
#include "session/control_listener.h"
#include "session/host_session.h"
#include "session/viewer_session.h"
#include "testing/eventually.h"
#include "testing/netns_fixture.h"
#include "testing/root.h"
#include "testing/tls_peers.h"
#include "video/video_hello_members.h"
#include "wire/control_messages.h"
#include "wire/frame_codec.h"
#include "wire/json_reader.h"

namespace lumaro::remote::testing {

using namespace std::chrono_literals;

constexpr const char* kHostId = "host-device";
constexpr const char* kViewerId = "viewer-device";

// Pins kept in memory: a peer pinned here is paired without a question.
class MemoryPinStore final : public PinStore {
 public:
  std::optional<PairedDevicePin> readPin(const std::string& deviceId) override {
    const std::lock_guard lock(mutex_);
    const auto found = pins_.find(deviceId);
    if (found == pins_.end()) return std::nullopt;
    return found->second;
  }
  void writePin(const PairedDevicePin& pin,
                const std::optional<PairedDevicePin>& /*expectedPrevious*/) override {
    const std::lock_guard lock(mutex_);
    pins_[pin.deviceId] = pin;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, PairedDevicePin> pins_;
};

inline void send(TlsConnection& connection, wire::MessageType type, const std::string& json) {
  const auto bytes = wire::encode(
      wire::Frame{wire::typeCode(type), 0, std::vector<std::uint8_t>(json.begin(), json.end())});
  std::string error;
  if (!connection.writeAll(bytes, error)) throw std::runtime_error("send: " + error);
}

inline wire::JsonValue receive(TlsConnection& connection, wire::MessageType expected) {
  const wire::Frame frame = readTlsFrame(connection, wire::kDefaultPayloadLimit);
  if (!frame.is(expected)) throw std::runtime_error("unexpected message from the session");
  return wire::parseJson(frame.payload);
}

class Negotiation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!runningAsRoot()) GTEST_SKIP() << "the test bed needs root";
    bed_ = std::make_unique<NetnsTestBed>();
    hostIdentity_ = {hostDir_.path(), "v1"};
    viewerIdentity_ = {viewerDir_.path(), "v1"};
    hostKey_ = localKeyHash(hostIdentity_);
    viewerKey_ = localKeyHash(viewerIdentity_);
    listener_ = bed_->runIn(NetnsTestBed::Device::A,
                            [] { return std::make_unique<ControlListener>("::"); });
  }

  // The next connection to the listener, blocking.
  Socket acceptOne() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      Socket socket = listener_->acceptOne({});
      if (socket.valid()) {
        socket.setNonBlocking(false);
        return socket;
      }
    }
    throw std::runtime_error("nobody connected");
  }

  ServiceConfig config(const std::string& deviceId, const std::string& name,
                       const TempDirectory& dir, const std::string& peerId, const KeyHash& peerKey,
                       bool pinned = true) {
    ServiceConfig result;
    result.deviceId = deviceId;
    result.deviceName = name;
    result.dataDirectory = dir.path();
    auto pins = std::make_shared<MemoryPinStore>();
    if (pinned) pins->writePin(PairedDevicePin{peerId, "Peer", peerKey}, std::nullopt);
    result.pinStore = pins;
    result.sessionHook = [] {};
    return result;
  }

  // A connection from device B to device A's port on the first link (blocking).
  Socket connectToHost(std::uint16_t port) const {
    return bed_->runIn(NetnsTestBed::Device::B, [&] {
      SocketError code = 0;
      Socket s = Socket::createTcp6(code);
      Ipv6Endpoint peer;
      peer.address = *Ipv6Address::parse("fe80::a0");
      peer.port = port;
      peer.scopeId = bed_->interfaceIndex(NetnsTestBed::Device::B, 0);
      if (s.connect(peer).status != IoStatus::Ok) throw std::runtime_error("connect failed");
      return s;
    });
  }

  // The Host at device A's listener as the Viewer's route test leaves it: probed on the
  // first link and fresh for 30 s.
  ReachableDevice listeningHost() const {
    const std::uint32_t link = bed_->interfaceIndex(NetnsTestBed::Device::B, 0);
    ReachableDevice device;
    device.device.deviceId = kHostId;
    device.probe.passed = true;
    device.probe.address = "fe80::a0";
    device.probe.port = listener_->port();
    device.probe.scopeId = link;
    device.probe.interfaceIndex = link;
    device.probe.localAddress = "fe80::b0";
    device.expiresAt = std::chrono::steady_clock::now() + 30s;
    return device;
  }

  std::unique_ptr<NetnsTestBed> bed_;
  TempDirectory hostDir_;
  TempDirectory viewerDir_;
  IdentityLocation hostIdentity_;
  IdentityLocation viewerIdentity_;
  KeyHash hostKey_{};
  KeyHash viewerKey_{};
  std::unique_ptr<ControlListener> listener_;
};

}  // namespace lumaro::remote::testing
