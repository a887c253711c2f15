/*
 * Runs an IPv6 TCP listener on a thread spawned inside one device of a network-namespace test bed,
 * and passes each accepted connection, made non-blocking, to a handler together with the thread's
 * stop token. The constructor blocks until the listener thread reports its kernel-chosen port
 * through a promise, or rethrows that thread's setup failure. The ready-made handlers apply the
 * real responder rule, send a tampered reply, or stay silent. Connections are served one after
 * another on the listener thread.
 */
#pragma once

// Test support: a TCP listener inside a test-bed namespace that hands each accepted
// connection (non-blocking) to a handler. One connection at a time.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "net/probe_packet.h"
#include "net/probe_responder.h"
#include "net/routes.h"
#include "net/socket.h"
#include "testing/netns_fixture.h"

namespace lumaro::remote::testsupport {

class ProbeTestServer {
 public:
  using Handler = std::function<void(SocketHandle, std::stop_token)>;

  ProbeTestServer(const testing::NetnsTestBed& bed, testing::NetnsTestBed::Device device,
                  Handler handler) {
    // The promise lives on the constructor's stack and is captured by reference; this holds
    // because port.get() below waits until serve has set it, and serve never touches it
    // afterwards.
    std::promise<std::uint16_t> bound;
    auto port = bound.get_future();
    thread_ = bed.spawnIn(device, [&bound, handler = std::move(handler)](std::stop_token stop) {
      serve(bound, handler, stop);
    });
    // get() rethrows the runtime_error from serve when the listener could not be set up, so
    // construction fails instead of yielding port 0.
    port_ = port.get();
  }

  std::uint16_t port() const { return port_; }

  // The Host's real responder rule, with the session state the test chooses.
  static Handler responder(bool sessionActive) {
    return [sessionActive](SocketHandle socket, std::stop_token stop) {
      answerProbe(socket, std::chrono::steady_clock::now() + std::chrono::seconds(3), stop,
                  [sessionActive] { return sessionActive; });
    };
  }

  // Reads the request and answers with the correct reply after `mutate` changed it.
  static Handler replyWith(std::function<void(std::array<std::uint8_t, 40>&)> mutate) {
    return [mutate](SocketHandle socket, std::stop_token stop) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      std::array<std::uint8_t, 40> bytes{};
      // Any nonzero code from transferExact, such as the 3 s time-out, a stop or a reset, ends the
      // handler without a reply.
      if (transferExact(socket, bytes, true, deadline, stop) != 0) return;
      ProbePacket request;
      std::string error;
      // An undecodable request gets no reply at all.
      if (!ProbePacket::decode(bytes, request, error)) return;
      auto reply = ProbePacket::replyTo(request).encode();
      // Tampering happens after encode, on the raw bytes, so a reply can carry values that encode
      // would never produce.
      mutate(reply);
      transferExact(socket, reply, false, deadline, stop);
    };
  }

  // Accepts and holds the connection open without a word until the test ends.
  static Handler silent() {
    // Polling no descriptors just sleeps 50 ms between stop checks, which keeps the accepted
    // socket open until the test stops the thread.
    return [](SocketHandle, std::stop_token stop) {
      while (!stop.stop_requested()) ::poll(nullptr, 0, 50);
    };
  }

 private:
  static void serve(std::promise<std::uint16_t>& bound, const Handler& handler,
                    std::stop_token stop) {
    std::int32_t code = 0;
    Socket listener = Socket::createTcp6(code);
    // A zero-filled sockaddr_in6 binds the unspecified address on port 0, so the kernel picks a
    // free port, which getsockname then writes back into the same struct.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    socklen_t length = sizeof any;
    const int one = 1;
    ::setsockopt(listener.native(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!listener.valid() ||
        ::bind(listener.native(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        ::listen(listener.native(), 8) != 0 ||
        ::getsockname(listener.native(), reinterpret_cast<sockaddr*>(&any), &length) != 0 ||
        listener.setNonBlocking(true) != 0) {
      bound.set_exception(std::make_exception_ptr(std::runtime_error("test listener failed")));
      return;
    }
    bound.set_value(ntohs(any.sin6_port));
    while (!stop.stop_requested()) {
      pollfd entry{listener.native(), POLLIN, 0};
      // The 50 ms timeout bounds how long a stop request goes unnoticed while no connection
      // arrives.
      if (::poll(&entry, 1, 50) <= 0) continue;
      Socket accepted(::accept4(listener.native(), nullptr, nullptr, SOCK_CLOEXEC));
      // A failed accept or mode switch drops only that connection; listening goes on.
      if (!accepted.valid() || accepted.setNonBlocking(true) != 0) continue;
      // The handler runs on this thread, so the next accept waits until it returns; the accepted
      // Socket closes at the end of the iteration.
      handler(accepted.native(), stop);
    }
  }

  std::uint16_t port_ = 0;
  // As a std::jthread, it requests stop and joins on destruction, which ends serve's loop.
  std::jthread thread_;
};

}  // namespace lumaro::remote::testsupport
