#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "session/service_status.h"

namespace lumaro::remote {

struct NativeInput;  // one input event of the Viewer window

// The part of a session the service shares with the session's threads: role and serial,
// the session's status under its own mutex, the pairing answer, the stop source, the
// finished flag and the session thread. The network code derives from it and supplies
// run(); everything the service's operations read or set lives here, so the service's
// rules do not depend on the network code.
//
// Lock order: the service's state mutex, then this session's mutex, never the reverse;
// nothing here takes the service's mutex.
class Session {
 public:
  Session(int role, std::uint64_t serial);
  // The owner calls join() before dropping the last reference (the derived part must
  // outlive the thread that runs it); destroying an unstarted session is fine.
  virtual ~Session();

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int role() const { return role_; }
  std::uint64_t serial() const { return serial_; }

  // Starts the session thread, which runs run() and then marks the session finished. A
  // failure escaping run() becomes the status text. Called once, by the service.
  void start();
  // Never blocks; also before start(), which then runs run() with a stopped token.
  void requestStop() { stop_.request_stop(); }
  bool stopRequested() const { return stop_.stop_requested(); }
  std::stop_token stopToken() const { return stop_.get_token(); }
  bool finished() const { return finished_.load(); }
  // Joins the session thread; any thread but the session's own.
  void join();

  // The session's status plus its live figures (newest image, queue length, round-trip
  // time, latency), copied under the session's mutex.
  ServiceStatus statusCopy() const;
  // Changes the status under the session's mutex.
  void updateStatus(const std::function<void(ServiceStatus&)>& change);
  void setStatusText(std::string text);

  // Stores (requestId, accept) as the pairing answer only when the status holds a
  // pairing question with exactly that requestId; otherwise nothing changes.
  void answerPairing(const std::string& requestId, bool accept);
  // The answer given for the current question, taken out (the pairing watcher's side).
  std::optional<bool> takePairingAnswer(const std::string& requestId);

  // For a streaming Viewer whose Host offered FrameSize and whose stop has not been
  // requested: hands the size to storeFrameSize. False otherwise.
  bool offerFrameSize(std::uint32_t width, std::uint32_t height);

  // The session's input path; the base drops the event.
  virtual void sendInput(const NativeInput& event);
  // Queues an InputReset on the control queue; the base does nothing.
  virtual void sendInputReset();

 protected:
  // The session's body on its own thread: handshake, pairing, control loop.
  virtual void run(std::stop_token stop) = 0;
  // Adds the newest image, queuedImages, controlRttMs and the display latency. Called
  // with the session's mutex held, so it may only take locks below it.
  virtual void addLiveFigures(ServiceStatus& status) const;
  // Puts a FrameSize message into the session's slot, replacing one still waiting.
  virtual bool storeFrameSize(std::uint32_t width, std::uint32_t height);
  // The last step of cleanup: applies change and marks the session finished under the
  // session's mutex, so no status copy shows an idle session the service would not yet
  // let go of.
  void finish(const std::function<void(ServiceStatus&)>& change);

 private:
  const int role_;
  const std::uint64_t serial_;
  std::stop_source stop_;
  std::atomic<bool> finished_ = false;

  mutable std::mutex mutex_;
  ServiceStatus status_;
  std::optional<std::pair<std::string, bool>> pairingAnswer_;

  std::jthread thread_;
  std::mutex joinMutex_;
};

}  // namespace lumaro::remote
