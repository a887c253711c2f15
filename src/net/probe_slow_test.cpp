// Probe time-outs that take their full designed time.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "net/probe.h"
#include "testing/netns_fixture.h"
#include "testing/probe_test_server.h"
#include "testing/root.h"

namespace lumaro::remote {
namespace {

using testing::NetnsTestBed;
using testsupport::ProbeTestServer;
using Device = NetnsTestBed::Device;

TEST(ProbeSlow, SilentPeerTimesOutAfterTheExchangeDeadline) {
  if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root to build network namespaces";
  const NetnsTestBed bed;
  const ProbeTestServer host(bed, Device::B, ProbeTestServer::silent());
  const std::uint32_t link0 = bed.interfaceIndex(Device::A, 0);
  const auto started = std::chrono::steady_clock::now();
  const ProbeResult result = bed.runIn(Device::A, [&] {
    return probe({"fe80::b0", host.port(), link0, 0});
  });
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(result.passed);
  EXPECT_EQ(result.errorCode, 10060);
  EXPECT_EQ(result.message, "Probe reply failed");
  // Not a speed check: a silent peer must be given the whole 8 s, not dropped early.
  EXPECT_GE(waited, std::chrono::seconds(8));
}

}  // namespace
}  // namespace lumaro::remote
