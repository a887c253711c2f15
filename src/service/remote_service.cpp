/*
 * A single worker thread opens the listener and discovery, then loops: it reaps a finished
 * session, starts a queued Viewer request with a route test, updates discovery's availability and
 * device list, and gives the network side one accept turn. In that turn, Host sessions may be
 * admitted through the HostAdmission methods. Commands from other threads only change state under
 * stateMutex_, and the worker acts on it on its next pass. connectGeneration_ tags each request,
 * so a disconnect makes a running route test's result stale. The current session is held both by
 * activeSession_, for commands, and by the SessionThread that runs it.
 */
#include "service/remote_service.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace lumaro::remote {

namespace {

// A tested route's device gets expiresAt set this long after its test result is accepted.
constexpr auto kTestedRouteLifetime = std::chrono::seconds(30);

}  // namespace

RemoteService::RemoteService(ServiceConfig config)
    : config_(std::move(config)),
      network_(config_.networkSide ? config_.networkSide : std::make_shared<ServiceNetworkSide>()),
      includeAudio_(config_.includeAudio),
      lowLatency_(config_.lowLatency) {
  // Thrown before the worker starts, so no thread runs on an object that is never completed.
  if (config_.deviceId.empty() || config_.deviceName.empty()) {
    throw std::runtime_error("Local device identity missing");
  }
  worker_ = std::jthread([this](std::stop_token stop) { workerMain(stop); });
}

RemoteService::~RemoteService() { stop(); }

void RemoteService::stop() {
  requestStop();
  // The worker takes stateMutex_ on its way out: it is never held while joining.
  const std::lock_guard lock(joinMutex_);
  if (worker_.joinable()) worker_.join();
}

void RemoteService::requestStop() {
  worker_.request_stop();
  // The stop is requested before this lock. An admitHostSession that locks after it therefore sees
  // the stop, and one that locked before has already activated the session ended here.
  const std::lock_guard lock(stateMutex_);
  if (activeSession_) activeSession_->requestEndByUser();
}

void RemoteService::log(LogCategory category, LogLevel level, const std::string& message) const {
  // The logger only queues; it never waits for the disk, so this may run under the mutex.
  if (config_.logger) config_.logger->log(category, level, message);
}

// ---------------------------------------------------------------------------------------
// Worker

void RemoteService::workerMain(std::stop_token stop) {
  try {
    runWorkerLoop(stop);
  } catch (const std::exception& error) {
    const std::lock_guard lock(stateMutex_);
    status_.status = error.what();
  } catch (...) {
    const std::lock_guard lock(stateMutex_);
    status_.status = "Unexpected native failure";
  }
  // However the loop ended: no listener, no discovery, and no session thread outlives it.
  discovery_.reset();
  try {
    network_->closeListener();
  } catch (...) {
    // Closing is best effort once the worker is ending.
  }
  // The thread is moved out and destroyed after unlocking, so joining the session never blocks
  // commands that take stateMutex_.
  std::unique_ptr<SessionThread> thread;
  {
    const std::lock_guard lock(stateMutex_);
    thread = std::move(activeThread_);
    activeSession_.reset();
    connecting_ = false;
    // Nobody takes a connection request any more: none waits, and none is taken later.
    workerEnded_ = true;
    pendingTarget_.reset();
    connectStop_.reset();
  }
  thread.reset();  // stops and joins the session
}

void RemoteService::runWorkerLoop(std::stop_token stop) {
  // Without a port the status stays unchanged and no discovery opens, but the loop still runs.
  if (const auto port = network_->openListener(config_)) {
    {
      const std::lock_guard lock(stateMutex_);
      status_.listeningPort = *port;
      status_.status = "Ready";
    }
    if (config_.advertise) discovery_ = network_->openDiscovery(config_, *port);
  }

  while (!stop.stop_requested()) {
    std::unique_ptr<SessionThread> ended;
    std::optional<Target> target;
    bool sessionIsActive = false;
    {
      const std::lock_guard lock(stateMutex_);
      // connecting_ is set under the same lock that clears pendingTarget_, so connect() keeps
      // refusing and statusCopy keeps reporting the test. value_or supplies a fresh stop_source,
      // which only the worker's stop can trigger.
      ended = takeFinishedLocked();
      if (!activeSession_ && pendingTarget_) {
        target.emplace(Target{std::move(pendingTarget_->first), pendingTarget_->second,
                              pendingGeneration_, connectStop_.value_or(std::stop_source())});
        pendingTarget_.reset();
        connecting_ = true;
      }
      sessionIsActive = activeSession_ != nullptr;
    }
    if (ended) {
      // Destroying the SessionThread joins it, outside stateMutex_, before discovery is refreshed.
      ended.reset();
      afterSessionEnded();
    }

    if (discovery_) {
      // For example, Host on and no session gives true; setAvailable is called only when this
      // differs from what was last advertised.
      const bool available = hostEnabled_.load() && !sessionIsActive;
      if (advertised_ != available) {
        discovery_->setAvailable(available);
        advertised_ = available;
      }
      std::vector<ReachableDevice> devices = discovery_->devices();
      std::string text = discovery_->statusText();
      const std::lock_guard lock(stateMutex_);
      status_.devices = std::move(devices);
      status_.discoveryStatus = std::move(text);
    }

    // False only when the service stopped during the test; returning leads to workerMain's
    // cleanup.
    if (target && !runConnect(std::move(*target), stop)) return;

    // Every pass gives the network side a turn, the one after a connect included.
    network_->acceptTurn(static_cast<HostAdmission&>(*this), stop);
  }
}

std::unique_ptr<SessionThread> RemoteService::takeFinishedLocked() {
  // Called under stateMutex_; the caller destroys the returned thread after unlocking.
  if (!activeSession_ || !activeSession_->finished()) return nullptr;
  // The session's last words stay on screen until something else changes the status.
  status_.status = activeSession_->statusCopy().status;
  activeSession_.reset();
  return std::move(activeThread_);
}

void RemoteService::activateLocked(std::shared_ptr<Session> session) {
  activeSession_ = session;
  activeThread_ = std::make_unique<SessionThread>(std::move(session));
}

void RemoteService::afterSessionEnded() {
  if (discovery_) discovery_->refresh();
  log(LogCategory::Network, LogLevel::Info, "Session workers stopped; refreshing device discovery");
}

bool RemoteService::runConnect(Target target, std::stop_token workerStop) {
  // A service stop cancels the route test as a disconnect would.
  const std::stop_callback cancelTest(workerStop, [&] { target.stop.request_stop(); });
  const ProbeResult result = network_->testRoute(target.device, target.stop.get_token());

  // Checked before the generation, so a stop always ends the worker loop.
  if (workerStop.stop_requested()) {
    const std::lock_guard lock(stateMutex_);
    connecting_ = false;
    connectStop_.reset();
    status_.status = "Stopped";
    return false;
  }

  std::shared_ptr<Session> session;
  {
    const std::lock_guard lock(stateMutex_);
    // A disconnect or a newer request came in while the test ran: its result is stale.
    if (connectGeneration_.load() != target.generation) return true;
    if (!result.passed) {
      connecting_ = false;
      connectStop_.reset();
      status_.status = "Connection test failed: " + result.message;
      return true;
    }
  }

  // The session object is built without the mutex; connecting stays set meanwhile, so the
  // status keeps reading "Testing connection route" and no other request slips in.
  target.device.probe = result;
  target.device.expiresAt = std::chrono::steady_clock::now() + kTestedRouteLifetime;
  ServiceConfig sessionConfig = config_;
  sessionConfig.includeAudio = includeAudio_.load();
  sessionConfig.lowLatency = lowLatency_.load();
  std::uint64_t serial = 0;
  {
    const std::lock_guard lock(stateMutex_);
    // Serials come from one counter, shared with admitHostSession.
    serial = ++sessionSerial_;
  }
  session =
      network_->createViewerSession(sessionConfig, serial, target.device, target.requestControl);

  {
    const std::lock_guard lock(stateMutex_);
    if (connectGeneration_.load() != target.generation) return true;  // dropped unstarted
    connecting_ = false;
    connectStop_.reset();
    // A null session from the network side leaves no session active.
    if (!session) {
      status_.status = "Remote sessions are not available in this build";
      return true;
    }
    activateLocked(std::move(session));
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Admission of Host sessions (the listener's accept turn, on the worker thread)

bool RemoteService::sessionActive() {
  // A finished session is reaped and its thread joined outside the lock before the answer is
  // given.
  std::unique_ptr<SessionThread> ended;
  bool active = false;
  {
    const std::lock_guard lock(stateMutex_);
    ended = takeFinishedLocked();
    active = activeSession_ != nullptr;
  }
  if (ended) {
    ended.reset();
    afterSessionEnded();
  }
  return active;
}

bool RemoteService::sessionRunning() const {
  const std::lock_guard lock(stateMutex_);
  // Takes only the lock and reaps nothing, so the triage's threads may call it.
  return activeSession_ && !activeSession_->finished();
}

bool RemoteService::admitHostSession(const SessionFactory& create) {
  if (sessionActive()) return false;
  std::uint64_t serial = 0;
  {
    const std::lock_guard lock(stateMutex_);
    serial = ++sessionSerial_;
  }
  // The factory runs without the lock; an exception from it is not caught here and leaves the
  // serial used.
  std::shared_ptr<Session> session = create(config_, serial);
  if (!session) return false;
  {
    const std::lock_guard lock(stateMutex_);
    // Host mode off, a stop, or a session activated meanwhile drops the new session unstarted;
    // false tells the caller to close.
    if (!hostEnabled_.load() || worker_.get_stop_token().stop_requested() || activeSession_) {
      return false;
    }
    activateLocked(std::move(session));
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Status copy

ServiceStatus RemoteService::statusCopy() const {
  const std::lock_guard lock(stateMutex_);
  if (activeSession_) {
    ServiceStatus copy = activeSession_->statusCopy();
    // A Viewer without a first image cannot offer control yet.
    if (copy.role == SessionRole::Viewer && !copy.latestImage) copy.canControl = false;
    copy.devices = status_.devices;
    copy.hostEnabled = hostEnabled_.load();
    copy.listeningPort = status_.listeningPort;
    copy.discoveryStatus = status_.discoveryStatus;
    return copy;
  }
  ServiceStatus copy = status_;
  copy.hostEnabled = hostEnabled_.load();
  // Covers the gap between connect() queuing a target and the worker's test finishing.
  if (pendingTarget_ || connecting_) {
    copy.busy = true;
    copy.role = SessionRole::Viewer;
    copy.status = "Testing connection route";
  }
  return copy;
}

void RemoteService::takeDueImage(std::int64_t nowNs) {
  const std::lock_guard lock(stateMutex_);
  if (activeSession_) activeSession_->takeDueImage(nowNs);
}

// ---------------------------------------------------------------------------------------
// Operations behind the commands

void RemoteService::setHostEnabled(bool enabled) {
  // Refused before anything changes: Host mode stays as it was.
  if (enabled && config_.hostModeCheck) config_.hostModeCheck();
  hostEnabled_.store(enabled);
  // Turning Host mode off ends only a Host session; a Viewer session keeps running.
  if (enabled) return;
  const std::lock_guard lock(stateMutex_);
  if (activeSession_ && activeSession_->role() == SessionRole::Host) {
    activeSession_->requestEndByUser();
  }
}

void RemoteService::connect(const ReachableDevice& device, bool requestControl) {
  const std::lock_guard lock(stateMutex_);
  // A finished but not yet reaped session does not block a request; the worker reaps it before
  // taking the target.
  if ((activeSession_ && !activeSession_->finished()) || pendingTarget_ || connecting_ ||
      workerEnded_ || worker_.get_stop_token().stop_requested()) {
    return;
  }
  pendingTarget_.emplace(device, requestControl);
  pendingGeneration_ = ++connectGeneration_;
  connectStop_.emplace();
}

void RemoteService::disconnect() {
  std::optional<std::stop_source> cancelled;
  {
    const std::lock_guard lock(stateMutex_);
    // Bumping the generation makes any route test in flight stale in runConnect.
    ++connectGeneration_;
    cancelled = std::exchange(connectStop_, std::nullopt);
    if (pendingTarget_ || connecting_) status_.status = "Disconnected";
    pendingTarget_.reset();
    connecting_ = false;
    if (activeSession_) {
      activeSession_->stopWithStatus("Disconnected");
      log(LogCategory::Network, LogLevel::Info, "Disconnected");
    }
  }
  // Stopping outside the lock means callbacks registered on the test's token run without
  // stateMutex_ held.
  if (cancelled) cancelled->request_stop();
}

void RemoteService::answerPairing(const std::string& requestId, bool accept) {
  const std::lock_guard lock(stateMutex_);
  if (activeSession_) activeSession_->answerPairing(requestId, accept);
}

void RemoteService::setIncludeAudio(bool enabled) { includeAudio_.store(enabled); }

void RemoteService::setLowLatency(bool enabled) { lowLatency_.store(enabled); }

bool RemoteService::sendFrameSize(std::uint32_t width, std::uint32_t height,
                                  std::uint64_t sessionSerial) {
  // Both sides must lie in 2..16384: 1920x1080 passes, 1x1080 is refused before locking.
  if (width < 2 || width > 16384 || height < 2 || height > 16384) return false;
  const std::lock_guard lock(stateMutex_);
  // The serial check rejects a size meant for an earlier session.
  if (!activeSession_ || activeSession_->serial() != sessionSerial) return false;
  return activeSession_->offerFrameSize(width, height);
}

void RemoteService::sendInput(const NativeInput& event) {
  const std::lock_guard lock(stateMutex_);
  if (activeSession_) activeSession_->sendInput(event);
}

void RemoteService::sendInputReset() {
  const std::lock_guard lock(stateMutex_);
  if (activeSession_ && activeSession_->role() == SessionRole::Viewer)
    activeSession_->sendInputReset();
}

}  // namespace lumaro::remote
