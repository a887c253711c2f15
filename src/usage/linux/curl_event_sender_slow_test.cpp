// The 6 s read deadline of the HTTPS sender against a real server that never finishes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "testing/https_test_server.h"
#include "usage/https_event_sender.h"

namespace lumaro::remote {
namespace {

TEST(CurlEventSenderSlow, ABodyStillArrivingAfterSixSecondsFailsTheReport) {
  testing::HttpsTestServer server("slow");
  const HostEventSend send = makeHttpsEventSender({"localhost", server.port(), server.caFile()});
  try {
    send(HostEvent::PairingSuccess, "{\"eventId\":\"x\"}");
    FAIL() << "a body that keeps trickling was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "HTTPS response deadline exceeded");
  }
}

}  // namespace
}  // namespace lumaro::remote
