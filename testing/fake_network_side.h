#pragma once

// A network side for the service that does no I/O: a listener whose accepted connections
// the test queues, a discovery object whose devices the test sets, a route test the test
// can hold and answer, and sessions that apply a status and then wait for their stop.
// Header only, so the service's and the native layer's unit tests share it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/stop_aware_sleep.h"
#include "service/remote_service.h"
#include "service/service_network_side.h"
#include "session/session.h"
#include "testing/eventually.h"

namespace lumaro::remote::testing {

// A session that applies its starting status, then runs until stopped.
class FakeSession : public Session {
 public:
  FakeSession(SessionRole role, std::uint64_t serial) : Session(role, serial) {}

  // Set by the network side before the session starts.
  std::function<void(ServiceStatus&)> onStart;
  std::string deviceKey;
  bool requestControl = false;
  bool includeAudio = false;
  bool lowLatency = false;
  ProbeResult probe;
  std::chrono::steady_clock::time_point expiresAt{};

  std::atomic<bool> running = false;

  void setLive(std::shared_ptr<const BgraImage> image, std::uint64_t queued, double rttMs) {
    const std::lock_guard lock(liveMutex_);
    image_ = std::move(image);
    queued_ = queued;
    rttMs_ = rttMs;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> frameSizes() const {
    const std::lock_guard lock(liveMutex_);
    return frameSizes_;
  }
  int inputResets() const { return inputResets_.load(); }
  void sendInputReset() override { ++inputResets_; }
  // The times takeDueImage was called with, in order.
  std::vector<std::int64_t> dueImageTakes() const {
    const std::lock_guard lock(liveMutex_);
    return dueImageTakes_;
  }
  void takeDueImage(std::int64_t nowNs) override {
    const std::lock_guard lock(liveMutex_);
    dueImageTakes_.push_back(nowNs);
  }

 protected:
  void run(std::stop_token stop) override {
    if (onStart) updateStatus(onStart);
    running = true;
    base::sleepUntilStopped(stop);
  }
  void addLiveFigures(ServiceStatus& status) const override {
    const std::lock_guard lock(liveMutex_);
    status.latestImage = image_;
    status.queuedImages = queued_;
    status.controlRttMs = rttMs_;
  }
  bool storeFrameSize(std::uint32_t width, std::uint32_t height) override {
    const std::lock_guard lock(liveMutex_);
    frameSizes_.emplace_back(width, height);
    return true;
  }

 private:
  mutable std::mutex liveMutex_;
  std::shared_ptr<const BgraImage> image_;
  std::uint64_t queued_ = 0;
  double rttMs_ = 50.0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> frameSizes_;
  std::vector<std::int64_t> dueImageTakes_;
  std::atomic<int> inputResets_ = 0;
};

class FakeNetworkSide : public ServiceNetworkSide {
 public:
  // --- listener ---------------------------------------------------------------------
  std::optional<std::uint16_t> port = 40123;
  std::function<void()> listenerFailure;  // throws to fail the listener start

  std::optional<std::uint16_t> openListener(const ServiceConfig& /*config*/) override {
    if (listenerFailure) listenerFailure();
    return port;
  }

  // Queues a control connection for the next accept turn.
  void queueHostConnection() { ++queuedConnections_; }
  // Admission results in order (true: a Host session started).
  std::vector<bool> admissions() const {
    const std::lock_guard lock(mutex_);
    return admissions_;
  }
  int acceptTurns() const { return acceptTurns_.load(); }

  void acceptTurn(HostAdmission& admission, std::stop_token stop) override {
    if (queuedConnections_.load() > 0) {
      --queuedConnections_;
      const bool admitted =
          admission.admitHostSession([this](const ServiceConfig& config, std::uint64_t serial) {
            return makeSession(SessionRole::Host, config, serial);
          });
      const std::lock_guard lock(mutex_);
      admissions_.push_back(admitted);
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
    ++acceptTurns_;
  }

  // --- discovery ----------------------------------------------------------------------
  void setDevices(std::vector<ReachableDevice> devices, std::string statusText) {
    const std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
    discoveryText_ = std::move(statusText);
  }
  std::vector<bool> availability() const {
    const std::lock_guard lock(mutex_);
    return availability_;
  }
  int refreshes() const {
    const std::lock_guard lock(mutex_);
    return refreshes_;
  }

  std::unique_ptr<ServiceDiscovery> openDiscovery(const ServiceConfig& /*config*/,
                                                  std::uint16_t /*port*/) override {
    return std::make_unique<Discovery>(*this);
  }

  // --- route test ---------------------------------------------------------------------
  // While held, each route test waits for releaseRoute (or, when it honours stops, for
  // its stop). A test that ignores stops models a probe that completes after a cancel.
  bool holdRoutes = false;
  bool routeHonoursStop = true;

  void releaseRoute(ProbeResult result) {
    const std::lock_guard lock(mutex_);
    releases_.push_back(std::move(result));
    wake_.notify_all();
  }
  int routeTestsStarted() const { return routeStarted_.load(); }
  int routeTestsReturned() const { return routeReturned_.load(); }
  bool lastRouteStopped() const { return lastRouteStopped_.load(); }
  std::vector<std::string> routeTestKeys() const {
    const std::lock_guard lock(mutex_);
    return routeKeys_;
  }

  static ProbeResult passed(std::uint32_t interfaceIndex) {
    ProbeResult result;
    result.passed = true;
    result.interfaceIndex = interfaceIndex;
    result.address = "fe80::b0";
    result.port = 40999;
    return result;
  }

  ProbeResult testRoute(const ReachableDevice& device, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    routeKeys_.push_back(device.device.key);
    ++routeStarted_;
    ProbeResult result = passed(device.probe.interfaceIndex);
    if (holdRoutes) {
      const auto released = [this] { return !releases_.empty(); };
      if (routeHonoursStop) {
        wake_.wait(lock, stop, released);
      } else {
        wake_.wait(lock, released);
      }
      if (!releases_.empty()) {
        result = releases_.front();
        releases_.erase(releases_.begin());
      } else {
        result = ProbeResult{};
        result.errorCode = 995;
        result.message = "Probe cancelled";
      }
    }
    lastRouteStopped_ = stop.stop_requested();
    ++routeReturned_;
    return result;
  }

  // --- sessions -----------------------------------------------------------------------
  // Applied by every new session when it starts.
  std::function<void(ServiceStatus&)> sessionStatus;

  std::vector<std::shared_ptr<FakeSession>> sessions() const {
    const std::lock_guard lock(mutex_);
    return sessions_;
  }

  std::shared_ptr<Session> createViewerSession(const ServiceConfig& config, std::uint64_t serial,
                                               const ReachableDevice& device,
                                               bool requestControl) override {
    auto session = makeSession(SessionRole::Viewer, config, serial);
    session->deviceKey = device.device.key;
    session->requestControl = requestControl;
    session->probe = device.probe;
    session->expiresAt = device.expiresAt;
    return session;
  }

 private:
  class Discovery : public ServiceDiscovery {
   public:
    explicit Discovery(FakeNetworkSide& owner) : owner_(owner) {}
    void setAvailable(bool available) override {
      const std::lock_guard lock(owner_.mutex_);
      owner_.availability_.push_back(available);
    }
    void refresh() override {
      const std::lock_guard lock(owner_.mutex_);
      ++owner_.refreshes_;
    }
    std::vector<ReachableDevice> devices() override {
      const std::lock_guard lock(owner_.mutex_);
      return owner_.devices_;
    }
    std::string statusText() override {
      const std::lock_guard lock(owner_.mutex_);
      return owner_.discoveryText_;
    }

   private:
    FakeNetworkSide& owner_;
  };

  std::shared_ptr<FakeSession> makeSession(SessionRole role, const ServiceConfig& config,
                                           std::uint64_t serial) {
    auto session = std::make_shared<FakeSession>(role, serial);
    session->onStart = sessionStatus;
    session->includeAudio = config.includeAudio;
    session->lowLatency = config.lowLatency;
    const std::lock_guard lock(mutex_);
    sessions_.push_back(session);
    return session;
  }

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::atomic<int> queuedConnections_ = 0;
  std::atomic<int> acceptTurns_ = 0;
  std::vector<bool> admissions_;
  std::vector<ReachableDevice> devices_;
  std::string discoveryText_;
  std::vector<bool> availability_;
  int refreshes_ = 0;
  std::vector<ProbeResult> releases_;
  std::vector<std::string> routeKeys_;
  std::atomic<int> routeStarted_ = 0;
  std::atomic<int> routeReturned_ = 0;
  std::atomic<bool> lastRouteStopped_ = false;
  std::vector<std::shared_ptr<FakeSession>> sessions_;
};

// A discovered device with a passed probe on interfaceIndex.
inline ReachableDevice reachableDevice(const std::string& key, const std::string& name,
                                       const std::string& deviceId,
                                       std::uint32_t interfaceIndex = 2) {
  ReachableDevice device;
  device.device.key = key;
  device.device.name = name;
  device.device.deviceId = deviceId;
  device.probe = FakeNetworkSide::passed(interfaceIndex);
  device.expiresAt = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  return device;
}

}  // namespace lumaro::remote::testing
