#pragma once

// Test support: a TCP listener inside a test-bed namespace that hands each accepted
// connection (non-blocking) to a handler. One connection at a time.

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/stop_aware_sleep.h"
#include "net/probe_packet.h"
#include "net/probe_responder.h"
#include "net/routes.h"
#include "net/socket.h"
#include "testing/netns_fixture.h"

namespace lumaro::remote::testsupport {

class ProbeTestServer {
 public:
  using Handler = std::function<void(const Socket&, std::stop_token)>;

  ProbeTestServer(const testing::NetnsTestBed& bed, testing::NetnsTestBed::Device device,
                  Handler handler) {
    std::promise<std::uint16_t> bound;
    auto port = bound.get_future();
    thread_ = bed.spawnIn(device, [&bound, handler = std::move(handler)](std::stop_token stop) {
      serve(bound, handler, stop);
    });
    port_ = port.get();
  }

  std::uint16_t port() const { return port_; }

  // The Host's real responder rule, with the session state the test chooses.
  static Handler responder(bool sessionActive) {
    return [sessionActive](const Socket& socket, std::stop_token stop) {
      answerProbe(socket, std::chrono::steady_clock::now() + std::chrono::seconds(3), stop,
                  [sessionActive] { return sessionActive; });
    };
  }

  // Reads the request and answers with the correct reply after `mutate` changed it.
  static Handler replyWith(std::function<void(std::array<std::uint8_t, 40>&)> mutate) {
    return [mutate](const Socket& socket, std::stop_token stop) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      std::array<std::uint8_t, 40> bytes{};
      if (transferExact(socket, bytes, true, deadline, stop) != 0) return;
      ProbePacket request;
      std::string error;
      if (!ProbePacket::decode(bytes, request, error)) return;
      auto reply = ProbePacket::replyTo(request).encode();
      mutate(reply);
      transferExact(socket, reply, false, deadline, stop);
    };
  }

  // Accepts and holds the connection open without a word until the test ends.
  static Handler silent() {
    return [](const Socket&, std::stop_token stop) { base::sleepUntilStopped(stop); };
  }

 private:
  static void serve(std::promise<std::uint16_t>& bound, const Handler& handler,
                    std::stop_token stop) {
    SocketError error = 0;
    Socket listener = Socket::createTcp6(error);
    Ipv6Endpoint local;
    if (!listener.valid() || listener.bind({}) != 0 || listener.listen(8) != 0 ||
        listener.localEndpoint(local) != 0 || listener.setNonBlocking(true) != 0) {
      bound.set_exception(std::make_exception_ptr(std::runtime_error("test listener failed")));
      return;
    }
    bound.set_value(local.port);
    while (!stop.stop_requested()) {
      Socket::Accepted accepted =
          listener.accept(std::chrono::steady_clock::now() + std::chrono::milliseconds(50), stop,
                          std::chrono::milliseconds(50));
      if (accepted.status != IoStatus::Ok || accepted.socket.setNonBlocking(true) != 0) continue;
      handler(accepted.socket, stop);
    }
  }

  std::uint16_t port_ = 0;
  std::jthread thread_;
};

}  // namespace lumaro::remote::testsupport
