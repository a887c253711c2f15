// The Host's usage events on the two-device test bed: a local HTTPS server in the Host's
// namespace, given to the Host's agent as its usage endpoint with the server's test
// authority, sees what a real pairing and connection report.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "testing/https_test_server.h"
#include "testing/two_device_fixture.h"

namespace lumaro::remote {
namespace {

using testing::eventually;
using testing::fileContents;
using testing::HttpsTestServer;
using testing::NetnsTestBed;
using testing::TwoDevices;

// Adds a local HTTPS server to the two-device bed and points only the Host's agent at it, so the
// tests can see which usage events the Host posts.
class TwoDevicesReporting : public TwoDevices {
 protected:
  // The server is started through `ip netns exec` in the Host's namespace, so `localhost` in the
  // Host's endpoint reaches this server. deviceEnvironment reads `server_`, so the server has to
  // exist before the devices start.
  void prepareBed() override {
    server_ = std::make_unique<HttpsTestServer>(
        "ack", std::filesystem::path(),
        std::vector<std::string>{"ip", "netns", "exec",
                                 bed_->namespaceName(NetnsTestBed::Device::A)});
  }
  std::vector<std::string> deviceEnvironment(NetnsTestBed::Device which) const override {
    // Only device A, the Host, gets an endpoint; the Viewer's agent gets no added variables.
    if (which != NetnsTestBed::Device::A) return {};
    // Host, port and CA file are joined with spaces, so the Host can verify the server's test
    // certificate.
    std::vector<std::string> environment = {"LUMARO_AGENT_USAGE_ENDPOINT=localhost " +
                                            std::to_string(server_->port()) + " " +
                                            server_->caFile().string()};
    if (doNotTrack_) environment.push_back("DO_NOT_TRACK=1");
    return environment;
  }

  // The paths the server was asked for, in order.
  std::vector<std::string> posted() {
    std::vector<std::string> paths;
    for (const std::string& request : server_->requests()) {
      // The search for a space starts at 5, past "POST ", so it finds the space that ends the
      // path. For example, "POST /api/lumaro/remote/pairing-success HTTP/1.1" gives "POST
      // /api/lumaro/remote/pairing-success".
      paths.push_back(request.substr(0, request.find(' ', 5)));
    }
    return paths;
  }

  std::string hostLog() {
    // The Host is asked to flush before its log files are read, so the files include the lines it
    // has logged so far.
    host_->ask("flushlog");
    std::string all;
    for (const std::string& file : fileContents(root_ / "a" / "LumaroRemote" / "Logs")) all += file;
    return all;
  }

  std::unique_ptr<HttpsTestServer> server_;
  bool doNotTrack_ = false;
};

TEST_F(TwoDevicesReporting, AFirstPairingReportsOnePairingAndOneConnectionThenAConnectionOnlyOne) {
  pairOnce();
  const std::vector<std::string> first = {"POST /api/lumaro/remote/pairing-success",
                                          "POST /api/lumaro/remote/connection-success"};
  // Waiting for at least two requests and then comparing them exactly catches a missing event, an
  // extra event and a wrong order.
  ASSERT_TRUE(eventually([&] { return posted().size() >= 2; })) << server_->requests().size();
  EXPECT_EQ(posted(), first);
  // Paired already: no question, so only the connection counts.
  streamPaired();
  ASSERT_TRUE(eventually([&] { return posted().size() >= 3; }));
  std::vector<std::string> all = first;
  all.push_back("POST /api/lumaro/remote/connection-success");
  EXPECT_EQ(posted(), all);
  // The acknowledgement is written to the log after the request reaches the server, so it is
  // polled for separately.
  ASSERT_TRUE(eventually([&] {
    const std::string log = hostLog();
    return log.find("Host metrics: connection-success HTTPS acknowledged") != std::string::npos;
  }));
  EXPECT_NE(hostLog().find("Host metrics: pairing-success HTTPS acknowledged"), std::string::npos);
}

class TwoDevicesNotTracked : public TwoDevicesReporting {
 protected:
  // doNotTrack_ has to be set before the base SetUp, which starts the devices and reads
  // deviceEnvironment.
  void SetUp() override {
    doNotTrack_ = true;
    TwoDevicesReporting::SetUp();
  }
};

TEST_F(TwoDevicesNotTracked, DoNotTrackSendsNothingAndSaysSo) {
  pairOnce();
  const std::string log = hostLog();
  EXPECT_NE(log.find("Host metrics: DO_NOT_TRACK=1; usage events are off"), std::string::npos);
  // No "HTTPS acknowledged" line and an empty request list together show that no event was sent.
  EXPECT_EQ(log.find("HTTPS acknowledged"), std::string::npos);
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace lumaro::remote
