// The HTTPS sender and the reporter against a real local HTTPS server whose test
// authority is given through the endpoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/eventually.h"
#include "testing/https_test_server.h"
#include "testing/log_line_collector.h"
#include "usage/host_event_reporter.h"
#include "usage/host_event_sink.h"
#include "usage/https_event_sender.h"

namespace lumaro::remote {
namespace {

using testing::eventually;
using testing::HttpsTestServer;
using testing::LogLineCollector;

// Points at the test server by name, with its authority file in place of the system store.
UsageEndpoint endpointOf(const HttpsTestServer& server) {
  return {"localhost", server.port(), server.caFile()};
}

// One event through a reporter with the HTTPS sender: the single log line it gave.
std::string reportOnce(const UsageEndpoint& endpoint, HostEvent event) {
  LogLineCollector log;
  {
    HostEventReporter reporter(log.logger, makeHttpsEventSender(endpoint));
    reporter.enqueue(event);
    EXPECT_TRUE(eventually([&] { return !log.linesContaining("Host metrics: ").empty(); }));
  }
  // Read after the reporter's block ends, so its worker has joined and no late line can follow.
  const std::vector<std::string> lines = log.linesContaining("Host metrics: ");
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? std::string() : lines[0];
}

TEST(CurlEventSender, PostsTheEventAsDesignedAndTheReporterAcceptsTheAcknowledgement) {
  HttpsTestServer server("ack");
  const std::string line = reportOnce(endpointOf(server), HostEvent::PairingSuccess);
  EXPECT_NE(line.find("Host metrics: pairing-success HTTPS acknowledged"), std::string::npos)
      << line;
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Checks the request line, the fixed user agent, both JSON headers and the start of
  // eventRequestBody's output as the test server records them.
  EXPECT_TRUE(requests[0].starts_with(
      "POST /api/lumaro/remote/pairing-success LumaroRemoteWin|application/json|"
      "application/json|{\"eventId\":\""))
      << requests[0];
}

TEST(CurlEventSender, ReportsEveryAnswerItRefusesAsOneWarning) {
  struct Case {
    const char* mode;
    std::string line;
  };
  // Non-200 answers are logged with their status; an oversized body throws in the sender and falls
  // into the reporter's generic failure line.
  const std::vector<Case> cases = {
      {"status204", "Host metrics: connection-success HTTPS failed; HTTP=204 WinHTTP=0"},
      // Not followed: the one request is all the server sees.
      {"redirect", "Host metrics: connection-success HTTPS failed; HTTP=302 WinHTTP=0"},
      // A valid acknowledgement, but one byte too long.
      {"big",
       "Host metrics: connection-success HTTPS report failed (transport or invalid "
       "acknowledgement)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    HttpsTestServer server(c.mode);
    const std::string line = reportOnce(endpointOf(server), HostEvent::ConnectionSuccess);
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
    // One request per mode shows no redirect was followed and no retry was made.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(CurlEventSender, RefusesAServerItsAuthorityDoesNotVouchFor) {
  HttpsTestServer server("ack");
  UsageEndpoint endpoint = endpointOf(server);
  HttpsTestServer other("ack");
  endpoint.caFile = other.caFile();  // another authority: the TLS handshake fails
  // The sender is called directly, without a reporter, to inspect the raw result.
  const HostEventHttpResult result =
      makeHttpsEventSender(endpoint)(HostEvent::PairingSuccess, "{}");
  EXPECT_EQ(result.status, 0);
  // A handshake failure comes back as status 0 with libcurl's nonzero code, not as an exception.
  EXPECT_NE(result.winHttpError, 0u);
  // The server records no request, since the handshake fails before any HTTP is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST(CurlEventSender, TheSinkSendsNothingWhenReportingIsOffAndSaysSoOnce) {
  HttpsTestServer server("ack");
  struct Case {
    UsageEndpoint endpoint;
    bool doNotTrack;
    std::string line;
  };
  // The first case has a valid host but doNotTrack set, which is checked first; the second has
  // every field but the host.
  const std::vector<Case> cases = {
      {endpointOf(server), true, "Host metrics: DO_NOT_TRACK=1; usage events are off"},
      {{"", server.port(), server.caFile()},
       false,
       "Host metrics: no reporting host is configured; usage events are off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogLineCollector log;
    {
      const HostEventSink sink = makeHostEventSink(log.logger, c.endpoint, c.doNotTrack);
      sink(HostEvent::PairingSuccess);
      sink(HostEvent::ConnectionSuccess);
    }
    EXPECT_EQ(log.linesContaining(c.line).size(), 1u);
    // A single prefixed line means both events were dropped silently after the one notice.
    EXPECT_EQ(log.linesContaining("Host metrics: ").size(), 1u);
  }
  // Reporting on: the same sink reaches the server, and the reporter lives with it.
  LogLineCollector log;
  {
    const HostEventSink sink = makeHostEventSink(log.logger, endpointOf(server), false);
    sink(HostEvent::ConnectionSuccess);
    ASSERT_TRUE(eventually([&] { return !log.linesContaining("acknowledged").empty(); }));
  }
  // Leaving the block destroyed the last sink copy and with it the reporter, whose worker was
  // joined before this count is read.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace lumaro::remote
