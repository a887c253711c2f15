/*
 * Checks that probe refuses malformed or disallowed endpoints at once with error code 10022 and a
 * fixed message, while echoing the endpoint back unchanged.
 */
#include "net/probe.h"

#include <gtest/gtest.h>

namespace lumaro::remote {
namespace {

// Endpoints that are refused before any socket exists, so no network is needed.
TEST(Probe, InvalidEndpointsFailAtOnceWith10022) {
  const char* const unicastRequired =
      "A numeric unicast IPv6 address and nonzero port are required";
  // Each case pairs an endpoint with the exact message probe must give; the first group shares one
  // message, whether the fault is a zero port, IPv4 text, brackets, a % zone, unspecified,
  // IPv4-mapped, IPv4-compatible or multicast.
  struct Case {
    PeerEndpoint endpoint;
    const char* message;
  } const cases[] = {
      {{"fd00::b", 0, 0, 0}, unicastRequired},
      {{"192.0.2.1", 80, 0, 0}, unicastRequired},
      {{"[fd00::b]", 80, 0, 0}, unicastRequired},
      {{"fe80::1%2", 80, 0, 0}, unicastRequired},
      {{"::", 80, 0, 0}, unicastRequired},
      {{"::ffff:127.0.0.1", 80, 0, 0}, unicastRequired},
      {{"::ffff:c000:201", 80, 0, 2}, unicastRequired},
      {{"::127.0.0.1", 80, 0, 0}, unicastRequired},
      {{"ff02::1", 80, 2, 2}, unicastRequired},
      {{"fe80::b0", 80, 0, 0}, "Link-local IPv6 requires a scope/interface index"},
      {{"fe80::b0", 80, 0, 7}, "Link-local IPv6 requires a scope/interface index"},
      {{"fe80::b0", 80, 12, 13}, "Scope and required interface disagree"},
      {{"fd00::b", 80, 12, 13}, "Scope and required interface disagree"},
  };
  for (const Case& c : cases) {
    // All cases run in one test, so the trace names the endpoint and message that failed.
    SCOPED_TRACE(c.endpoint.address + " " + c.message);
    const ProbeResult result = probe(c.endpoint);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.errorCode, 10022);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.address, c.endpoint.address);
    EXPECT_EQ(result.port, c.endpoint.port);
    EXPECT_EQ(result.scopeId, c.endpoint.scopeId);
    EXPECT_EQ(result.interfaceIndex, c.endpoint.interfaceIndex);
    // Refused before any socket exists, so no local address was chosen and the kind stays Unknown.
    EXPECT_TRUE(result.localAddress.empty());
    EXPECT_EQ(result.networkKind, NetworkKind::Unknown);
  }
}

}  // namespace
}  // namespace lumaro::remote
