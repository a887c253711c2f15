#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "session/service_status.h"

namespace lumaro::remote {

struct NativeInput;  // one input event of the Viewer window

// The part of a session the service shares with the session's threads: role and serial,
// the session's status under its own mutex, the pairing answer, the stop source and the
// finished flag. The network code derives from it and supplies run(), which a
// SessionThread runs; everything the service's operations read or set lives here, so the
// service's rules do not depend on the network code.
//
// Lock order: the service's state mutex, then this session's mutex, never the reverse;
// nothing here takes the service's mutex.
class Session {
 public:
  Session(SessionRole role, std::uint64_t serial);
  // No thread of the session runs any more: its SessionThread, which holds a reference
  // while it runs, has joined it.
  virtual ~Session() = default;

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SessionRole role() const { return role_; }
  std::uint64_t serial() const { return serial_; }

  // Never blocks; also before the SessionThread starts, which then runs run() with a
  // stopped token.
  void requestStop() { stop_.request_stop(); }
  bool stopRequested() const { return stop_.stop_requested(); }
  // The stop the local user asked for (disconnect, Host mode off, the core closing), as
  // opposed to a failure: a running session tells its peer with a Disconnect message
  // before it closes the connection. Never blocks.
  void requestEndByUser() {
    endedByUser_.store(true);
    requestStop();
  }
  bool endedByUser() const { return endedByUser_.load(); }
  std::stop_token stopToken() const { return stop_.get_token(); }
  bool finished() const { return finished_.load(); }

  // The session's status plus its live figures (the image last taken, queue length,
  // round-trip time, latency), copied under the session's mutex; changes nothing.
  ServiceStatus statusCopy() const;
  // Moves the Viewer's presentation on to the image due at nowNs (steady-clock
  // nanoseconds), which later status copies show; sessions without one do nothing.
  // Any thread.
  virtual void takeDueImage(std::int64_t nowNs);
  // Changes the status under the session's mutex.
  void updateStatus(const std::function<void(ServiceStatus&)>& change);
  void setStatusText(std::string text);

  // The ways a session is told to end with a text of its own. The text is set under the
  // session's mutex together with a mark that the session is ending, then the stop is
  // requested, so a status the running session sets (updateWhileRunning) cannot land
  // after it and hide why the session ended.
  // stopWithStatus always sets the text and ends the session as the user's stop
  // (requestEndByUser: a disconnect); endWithStatus only
  // when the session was not already ending or stopped, so the first reason stays, and
  // returns whether it set it.
  void stopWithStatus(std::string text);
  bool endWithStatus(std::string text);
  // Applies change under the session's mutex unless the session is ending or its stop was
  // requested; true when applied.
  bool updateWhileRunning(const std::function<void(ServiceStatus&)>& change);

  // Stores (requestId, accept) as the pairing answer only when the status holds a
  // pairing question with exactly that requestId; otherwise nothing changes.
  void answerPairing(const std::string& requestId, bool accept);
  // The answer given for the current question, taken out (the pairing exchange's side).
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
  // Adds the live figures (see statusCopy). Called with the session's mutex held, so it
  // may only take locks below it.
  virtual void addLiveFigures(ServiceStatus& status) const;
  // Puts a FrameSize message into the session's slot, replacing one still waiting.
  virtual bool storeFrameSize(std::uint32_t width, std::uint32_t height);
  // The last step of cleanup: applies change and marks the session finished under the
  // session's mutex, so no status copy shows an idle session the service would not yet
  // let go of.
  void finish(const std::function<void(ServiceStatus&)>& change);

 private:
  friend class SessionThread;  // runs run() and marks the session finished after it

  const SessionRole role_;
  const std::uint64_t serial_;
  std::stop_source stop_;
  std::atomic<bool> finished_ = false;
  std::atomic<bool> endedByUser_ = false;

  mutable std::mutex mutex_;
  ServiceStatus status_;
  bool ending_ = false;  // a text of stopWithStatus or endWithStatus is set
  std::optional<std::pair<std::string, bool>> pairingAnswer_;
};

}  // namespace lumaro::remote
