// A peer that connects or accepts and then says nothing: the handshake watchdog ends the
// setup after 10 seconds, before the 15-second socket time-outs would.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/tls_connection.h"
#include "testing/tls_peers.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;

TEST(TlsHandshakeWatchdogTest, SilentPeerEndsTheHandshakeAfterTenSecondsInBothRoles) {
  testing::TempDirectory data;
  const IdentityLocation device{data.path(), "v1"};
  std::uint16_t port = 0;
  const int listener = testing::listenLoopback6(port);

  // Our client against a server that accepts and never answers, and our server against
  // a client that connects and never sends its hello; both at once.
  std::string clientError;
  std::string serverError;
  bool clientResult = true;
  bool serverResult = true;
  int silentServerSide = -1;
  int silentClient = -1;
  {
    std::jthread client([&] {
      clientResult = TlsConnection::startClient(Socket(testing::connectLoopback6(port)), device, {},
                                                {}, clientError)
                         .has_value();
    });
    silentServerSide = testing::acceptWithin(listener, 20s);
    std::jthread server([&] {
      silentClient = testing::connectLoopback6(port);
      serverResult = TlsConnection::acceptTls(Socket(testing::acceptWithin(listener, 20s)), device,
                                              {}, serverError)
                         .has_value();
    });
  }
  EXPECT_FALSE(clientResult);
  EXPECT_EQ(clientError, "TLS handshake exceeded 10 seconds");
  EXPECT_FALSE(serverResult);
  EXPECT_EQ(serverError, "TLS handshake exceeded 10 seconds");
  testing::closeSocket(silentServerSide);
  testing::closeSocket(silentClient);
  testing::closeSocket(listener);
}

}  // namespace
}  // namespace lumaro::remote
