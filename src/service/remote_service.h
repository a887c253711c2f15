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
#include "session/service_config.h"
#include "session/service_status.h"
#include "session/session.h"
#include "service/session_starter.h"

namespace lumaro::remote {

// The long-lived core behind the native interface: one worker thread that runs the
// listener's accept turns, keeps discovery going, tests the route of a requested
// connection and starts, watches and reaps the one active session (Host or Viewer); and
// the operations behind the native commands. Every operation returns at once: none
// waits for the network or a disk, and none holds the state mutex across I/O.
//
// Lock order: stateMutex_, then the active session's mutex; never the reverse.
class RemoteService {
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

  // The service's status merged with the active session's (see the .cpp); any thread.
  ServiceStatus statusCopy() const;

  // Host mode; switching off ends an active Host session, never a Viewer session.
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

  // The Viewer window's paths into the active session.
  bool sendFrameSize(std::uint32_t width, std::uint32_t height, std::uint64_t sessionSerial);
  void sendInput(const NativeInput& event);
  void sendInputReset();

  // For the listener's accept turn (the worker thread). Host mode as the UI set it.
  bool hostEnabled() const { return hostEnabled_.load(); }
  // After reaping a finished session: whether a session is still active (a probe then
  // gets no reply, a control connection is closed).
  bool sessionActive();
  // Admission of an accepted control connection: reaps a finished session; with a session
  // still active returns false; otherwise creates a Host session with the next serial
  // through create and, if Host mode is still on and the service is not stopping, makes it
  // the active session and starts it (true). False means the caller closes the socket.
  bool admitHostSession(
      const std::function<std::shared_ptr<Session>(const ServiceConfig&, std::uint64_t)>& create);

 private:
  struct Target {
    ReachableDevice device;
    bool requestControl = false;
    std::uint64_t generation = 0;
    std::stop_source stop;
  };

  void workerMain(std::stop_token stop);
  void runWorkerLoop(std::stop_token stop);
  // Takes a finished active session out under stateMutex_ (copying its last status
  // text); the caller joins it after unlocking.
  std::shared_ptr<Session> takeFinishedLocked();
  void afterSessionEnded();
  // Runs the route test of a taken target; false when the service is stopping.
  bool runConnect(Target target, std::stop_token workerStop);
  void log(LogCategory category, LogLevel level, const std::string& message) const;

  const ServiceConfig config_;
  const std::shared_ptr<SessionStarter> starter_;
  std::unique_ptr<ServiceDiscovery> discovery_;  // worker thread only
  std::optional<bool> advertised_;               // worker thread only

  mutable std::mutex stateMutex_;
  ServiceStatus status_;
  std::shared_ptr<Session> activeSession_;
  std::optional<std::pair<ReachableDevice, bool>> pendingTarget_;
  std::uint64_t pendingGeneration_ = 0;
  bool connecting_ = false;
  std::optional<std::stop_source> connectStop_;
  std::uint64_t sessionSerial_ = 0;

  std::atomic<bool> hostEnabled_ = false;
  std::atomic<bool> includeAudio_;
  std::atomic<std::uint64_t> connectGeneration_ = 0;

  std::mutex joinMutex_;
  std::jthread worker_;
};

}  // namespace lumaro::remote
