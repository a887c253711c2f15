// Two devices that find each other: each device agent runs in its own namespace of the
// test bed with its own system bus and avahi-daemon, so the Viewer learns of the Host only
// from DNS-SD and the whole session is driven through the C interface: Host mode on,
// the device list of the snapshot, command 2 with the listed id, the pairing answers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "testing/avahi_testbed.h"
#include "testing/two_device_fixture.h"

namespace lumaro::remote {
namespace {

using testing::AvahiDaemons;
using testing::Device;
using testing::NetnsTestBed;
using testing::TwoDevices;
using namespace std::chrono_literals;

// Under the sanitizers a daemon's first announcement and the probe that follows it take
// tens of seconds on a loaded machine; the discovery schedule itself takes a few seconds.
constexpr auto kDiscoveryLimit = 60s;

class DiscoveringDevices : public TwoDevices {
 protected:
  void prepareBed() override { daemons_ = std::make_unique<AvahiDaemons>(*bed_); }
  std::vector<std::string> deviceEnvironment(NetnsTestBed::Device device) const override {
    return {"DBUS_SYSTEM_BUS_ADDRESS=" + daemons_->busAddress(device)};
  }
  void TearDown() override {
    TwoDevices::TearDown();
    daemons_.reset();
  }

  // The snapshot's device entries for the Host, as the Viewer lists them.
  std::vector<const wire::JsonValue*> hostEntries(const wire::JsonValue& document) const {
    std::vector<const wire::JsonValue*> entries;
    for (const wire::JsonValue& entry : document.member("devices").items) {
      if (entry.member("deviceId").asString(256) == hostId_) entries.push_back(&entry);
    }
    return entries;
  }

  // Waits until the Viewer lists the Host (or, with listed false, no longer lists it);
  // returns the last snapshot on success.
  std::optional<wire::JsonValue> viewerListsHost(
      bool listed, std::chrono::milliseconds limit = kDiscoveryLimit) {
    return viewer_->waitFor(
        [&](const wire::JsonValue& d) { return hostEntries(d).empty() != listed; }, limit);
  }

  // The id of one of the Viewer's entries for the Host.
  std::string listedHostId() {
    const auto document = viewerListsHost(true);
    if (!document) {
      ADD_FAILURE() << "the Viewer never listed the Host: viewer " << viewer_->lastStatus()
                    << ", discovery "
                    << viewer_->snapshot().member("discoveryStatus").asString(4096)
                    << "; host discovery "
                    << host_->snapshot().member("discoveryStatus").asString(4096);
      return {};
    }
    return hostEntries(*document).front()->member("id").asString(4096);
  }

  std::unique_ptr<AvahiDaemons> daemons_;
};

TEST_F(DiscoveringDevices, TheViewerFindsTheHostAndConnectsThroughTheCInterfaceOnly) {
  const std::string id = listedHostId();
  ASSERT_FALSE(id.empty());

  // One entry per link of the bed, each named after the Host's identifier and the link.
  const auto listed = viewer_->snapshot();
  const auto entries = hostEntries(listed);
  const std::string hostName = host_->snapshot().member("computerName").asString(4096);
  for (const wire::JsonValue* entry : entries) {
    EXPECT_EQ(entry->member("id").asString(4096).rfind("Lumaro-" + hostId_ + "%", 0), 0u);
    EXPECT_EQ(entry->member("name").asString(4096), hostName);
  }
  // A device never lists itself.
  const auto hostDocument = host_->snapshot();
  EXPECT_TRUE(hostEntries(hostDocument).empty());

  viewer_->command(LMR_COMMAND_CONNECT, 1, id);
  const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
  ASSERT_FALSE(hostQuestion.first.empty());
  EXPECT_EQ(hostQuestion.second, viewerQuestion.second);
  host_->command(LMR_COMMAND_ANSWER_PAIRING, 1, hostQuestion.first);
  viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 1, viewerQuestion.first);
  expectStreaming();
  expectDesktopImage(false);

  // A Host in a session stops advertising itself as available: it leaves the list.
  EXPECT_TRUE(viewerListsHost(false)) << "a Host in a session is still listed";

  viewer_->command(LMR_COMMAND_DISCONNECT, 0);
  expectBothIdle();
  // Free again, it comes back; Host mode off withdraws it for good.
  ASSERT_TRUE(viewerListsHost(true)) << "the Host did not come back after the session";
  host_->command(LMR_COMMAND_SET_HOST_MODE, 0);
  EXPECT_TRUE(viewerListsHost(false)) << "the Host is still listed with Host mode off";
}

TEST_F(DiscoveringDevices, DisconnectDuringTheRouteTestCancelsItAndNoSessionStarts) {
  const std::string id = listedHostId();
  ASSERT_FALSE(id.empty());

  // A frozen Host accepts the route test's connection in its kernel but never answers,
  // so the test runs until it is cancelled.
  host_->pause();
  viewer_->command(LMR_COMMAND_CONNECT, 1, id);
  const auto testing = viewer_->waitFor(
      [](const wire::JsonValue& d) { return Device::statusOf(d) == "Testing connection route"; },
      5s);
  ASSERT_TRUE(testing) << viewer_->lastStatus();
  EXPECT_TRUE(Device::busy(*testing));
  viewer_->command(LMR_COMMAND_DISCONNECT, 0);
  const auto after = viewer_->snapshot();
  EXPECT_EQ(Device::statusOf(after), "Disconnected");
  EXPECT_FALSE(Device::busy(after));
  host_->resume();

  // The cancelled test never turns into a session on either side, now that the Host
  // answers again.
  const auto started = viewer_->waitFor(
      [](const wire::JsonValue& d) { return Device::busy(d) || Device::hasPairing(d); }, 2s);
  EXPECT_FALSE(started) << Device::statusOf(*started);
  EXPECT_EQ(Device::statusOf(viewer_->snapshot()), "Disconnected");
  EXPECT_FALSE(Device::hasPairing(host_->snapshot()));

  // The service is free for the next request, which goes all the way to the question.
  viewer_->command(LMR_COMMAND_CONNECT, 1, listedHostId());
  const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
  EXPECT_EQ(hostQuestion.second, viewerQuestion.second);
  EXPECT_FALSE(hostQuestion.second.empty());
}

}  // namespace
}  // namespace lumaro::remote
