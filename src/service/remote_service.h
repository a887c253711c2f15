#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "discovery/discovered_device.h"
#include "service/host_admission.h"
#include "service/service_network_side.h"
#include "session/service_config.h"
#include "session/service_status.h"
#include "session/session.h"
#include "session/session_thread.h"

namespace lumaro::remote {

// The long-lived core behind the native interface: one worker thread that runs the
// listener's accept turns, keeps discovery going, tests the route of a requested
// connection and starts, watches and reaps the one active session (Host or Viewer); and
// the operations behind the native commands. Every operation returns at once: none
// waits for the network or a disk, and none holds the state mutex across I/O.
//
// Lock order: stateMutex_, then the active session's mutex; never the reverse.
class RemoteService final : private HostAdmission {
 public:
  // Copies the configuration and starts the worker. Throws "Local device identity
  // missing" when deviceId or deviceName is empty.
  explicit RemoteService(ServiceConfig config);
  // requestStop, then joins the worker, which stops and joins the active session.
  ~RemoteService();

  RemoteService(const RemoteService&) = delete;
  RemoteService& operator=(const RemoteService&) = delete;

  // Requests stop of the worker, a route test in progress and the active session;
  // returns at once.
  void requestStop();
  // requestStop, then waits for the worker, which stops and joins the active session.
  // Idempotent; afterwards the service only answers statusCopy and ignores requests.
  // Not on the worker or a session thread.
  void stop();

  // The service's status merged with the active session's (see the .cpp); changes
  // nothing. Any thread.
  ServiceStatus statusCopy() const;
  // Moves the active Viewer session's presentation on to the image due at nowNs
  // (steady-clock nanoseconds): the window's tick and the status document call it before
  // their status copy. Any thread.
  void takeDueImage(std::int64_t nowNs);

  // Host mode; switching off ends an active Host session, never a Viewer session.
  // Switching on raises the configuration's hostModeCheck text when it refuses.
  void setHostEnabled(bool enabled);
  // Asks the worker to test the route to device and start a Viewer session. Ignored while
  // a session is active, a request is pending or a route test runs.
  void connect(const ReachableDevice& device, bool requestControl);
  // Cancels a pending or running connection attempt and ends the active session.
  void disconnect();
  // Answers the active session's pairing question when requestId is the current one.
  void answerPairing(const std::string& requestId, bool accept);
  // The remote-audio request of later Viewer sessions.
  void setIncludeAudio(bool enabled);
  // The low-latency mode of later Viewer sessions.
  void setLowLatency(bool enabled);

  // The Viewer window's paths into the active session.
  bool sendFrameSize(std::uint32_t width, std::uint32_t height, std::uint64_t sessionSerial);
  void sendInput(const NativeInput& event);
  void sendInputReset();

 private:
  struct Target {
    ReachableDevice device;
    bool requestControl = false;
    std::uint64_t generation = 0;
    std::stop_source stop;
  };

  // HostAdmission, for the network side's accept turn (the worker thread).
  bool hostEnabled() const override { return hostEnabled_.load(); }
  bool sessionRunning() const override;
  bool sessionActive() override;
  bool admitHostSession(const SessionFactory& create) override;

  void workerMain(std::stop_token stop);
  void runWorkerLoop(std::stop_token stop);
  // Takes a finished active session's thread out under stateMutex_ (copying its last
  // status text); the caller joins it after unlocking.
  std::unique_ptr<SessionThread> takeFinishedLocked();
  // Makes session the active one and starts its thread; under stateMutex_.
  void activateLocked(std::shared_ptr<Session> session);
  void afterSessionEnded();
  // Runs the route test of a taken target; false when the service is stopping.
  bool runConnect(Target target, std::stop_token workerStop);
  void log(LogCategory category, LogLevel level, const std::string& message) const;

  const ServiceConfig config_;
  const std::shared_ptr<ServiceNetworkSide> network_;
  std::unique_ptr<ServiceDiscovery> discovery_;  // worker thread only
  std::optional<bool> advertised_;               // worker thread only

  mutable std::mutex stateMutex_;
  ServiceStatus status_;
  // The active session and the thread that runs it, set and cleared together.
  std::shared_ptr<Session> activeSession_;
  std::unique_ptr<SessionThread> activeThread_;
  std::optional<std::pair<ReachableDevice, bool>> pendingTarget_;
  std::uint64_t pendingGeneration_ = 0;
  bool connecting_ = false;
  bool workerEnded_ = false;  // the worker returned (a failure or a stop)
  std::optional<std::stop_source> connectStop_;
  std::uint64_t sessionSerial_ = 0;

  std::atomic<bool> hostEnabled_ = false;
  std::atomic<bool> includeAudio_;
  std::atomic<bool> lowLatency_;
  std::atomic<std::uint64_t> connectGeneration_ = 0;

  std::mutex joinMutex_;
  std::jthread worker_;
};

}  // namespace lumaro::remote
