#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "session/service_config.h"
#include "session/session.h"

namespace lumaro::remote {

// What the network side's accept turn may ask of the service, on the service's worker
// thread: whether Host mode is on, whether a session is active, and the admission of an
// accepted control connection as the new Host session. The service keeps every rule.
class HostAdmission {
 public:
  // Makes, without starting, the Host session for the next serial; null refuses.
  using SessionFactory =
      std::function<std::shared_ptr<Session>(const ServiceConfig& config, std::uint64_t serial)>;

  // Host mode as the UI set it. Any thread.
  virtual bool hostEnabled() const = 0;
  // Whether a session is active and has not finished yet; reaps nothing. Any thread: a
  // probe answered off the worker asks it.
  virtual bool sessionRunning() const = 0;
  // After reaping a finished session: whether a session is still active (a probe then
  // gets no reply, a control connection is closed).
  virtual bool sessionActive() = 0;
  // Reaps a finished session; with a session still active returns false; otherwise creates
  // a Host session with the next serial through create and, if Host mode is still on and
  // the service is not stopping, makes it the active session and starts it (true). False
  // means the caller closes the socket.
  virtual bool admitHostSession(const SessionFactory& create) = 0;

 protected:
  ~HostAdmission() = default;
};

}  // namespace lumaro::remote
