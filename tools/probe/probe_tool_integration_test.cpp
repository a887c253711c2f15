// LumaroProbe run from one test-bed namespace against a Host responder in the other.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/netns_fixture.h"
#include "testing/probe_test_server.h"
#include "testing/root.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::NetnsTestBed;
using testsupport::ProbeTestServer;
using Device = NetnsTestBed::Device;

TEST(ProbeToolOnTestBed, ProbesAHostInTheOtherNamespace) {
  if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root to build network namespaces";
  const NetnsTestBed bed;
  const ProbeTestServer idle(bed, Device::B, ProbeTestServer::responder(false));
  const ProbeTestServer busy(bed, Device::B, ProbeTestServer::responder(true));
  const std::string link0 = std::to_string(bed.interfaceIndex(Device::A, 0));
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string line;
  } const cases[] = {
      {{"fe80::b0", std::to_string(idle.port()), link0},
       0,
       "Bidirectional probe passed; peer identity is NOT authenticated (code 0)\n"},
      {{"fd00::b", std::to_string(idle.port())},
       0,
       "Bidirectional probe passed; peer identity is NOT authenticated (code 0)\n"},
      {{"fe80::b0", std::to_string(busy.port()), link0}, 1, "Probe reply failed (code 10054)\n"},
      {{"fe80::b0", std::to_string(idle.port())},
       1,
       "Link-local IPv6 requires a scope/interface index (code 10022)\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.arguments) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    std::vector<std::string> argv = {"ip", "netns", "exec", bed.namespaceName(Device::A),
                                     LUMARO_PROBE_EXE};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    testing::ChildProcess child(argv);
    const auto status = child.waitExit(20s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.exitCode);
    EXPECT_EQ(child.output(), c.line);
  }
}

}  // namespace
}  // namespace lumaro::remote
