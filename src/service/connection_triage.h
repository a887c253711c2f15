#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "logging/buffered_logger.h"
#include "net/ipv6_address.h"
#include "net/socket.h"
#include "session/control_listener.h"

namespace lumaro::remote {

// Sorts the control listener's connections off the service worker: a thread of its own
// accepts, and each accepted connection is peeked on a thread of its own for at most
// 3 seconds, so a silent peer holds up neither a probe from someone else nor the worker's
// route test. A probe is answered (only while no session is active) and closed; a
// connection that starts with anything else waits for the worker, which takes it with
// takeTls() and applies the admission rules. Connections beyond the limits (being peeked
// or waiting for the worker, overall and per source address) are closed at once and
// logged, so nobody can take all of them.
class ConnectionTriage {
 public:
  struct Limits {
    std::size_t total = 16;
    std::size_t perAddress = 4;
    std::chrono::milliseconds peek = std::chrono::seconds(3);
  };

  // What the service says, asked from the triage's threads: connections are closed
  // while Host mode is off (also one being peeked when it goes off, probes included),
  // and probes get no reply while a session runs.
  struct Checks {
    std::function<bool()> hostEnabled;
    std::function<bool()> sessionRunning;
  };

  // Starts accepting on listener.
  ConnectionTriage(std::unique_ptr<ControlListener> listener, Limits limits, Checks checks,
                   std::shared_ptr<BufferedLogger> logger);
  // Stops accepting and peeking, joins every thread and closes what is still pending.
  ~ConnectionTriage();

  ConnectionTriage(const ConnectionTriage&) = delete;
  ConnectionTriage& operator=(const ConnectionTriage&) = delete;

  // Waits up to `wait` (less on stop) for a connection whose first bytes are not a probe
  // and hands it over, non-blocking; an invalid Socket when none came. Rethrows the
  // listener's failure ("Socket select", "Socket failed", "Nonblocking socket"), which
  // ends accepting.
  Socket takeTls(std::chrono::milliseconds wait, std::stop_token stop);

  // Connections being peeked or waiting for the worker; for tests.
  std::size_t pending() const;

 private:
  using AddressKey = decltype(Ipv6Address::bytes);
  struct Peek {
    std::jthread thread;
    bool done = false;
  };

  void acceptLoop(std::stop_token stop);
  void startPeek(Socket socket, const AddressKey& address);
  void peek(Socket socket, AddressKey address, std::list<Peek>::iterator self,
            std::stop_token stop);
  // Under mutex_: one pending connection of address fewer.
  void releaseLocked(const AddressKey& address);
  void log(LogLevel level, const std::string& message) const;

  const std::unique_ptr<ControlListener> listener_;
  const Limits limits_;
  const std::shared_ptr<BufferedLogger> logger_;
  const Checks checks_;

  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  std::list<Peek> peeks_;
  std::list<std::pair<Socket, AddressKey>> tls_;
  std::map<AddressKey, std::size_t> perAddress_;
  std::size_t pending_ = 0;
  std::exception_ptr failure_;

  std::jthread acceptor_;  // last: stopped and joined first
};

}  // namespace lumaro::remote
