// Pins record which way a pairing went: a device that this one only ever viewed is asked
// about, like a new one, when it asks to view this device; once both ways are paired,
// neither side is asked again. Real sessions on both sides, with the pin store of their
// data directories.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "session/session_thread.h"
#include "testing/negotiation_fixture.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::kHostId;
using testing::kViewerId;
using testing::Negotiation;
using testing::NetnsTestBed;

struct Asked {
  bool host = false;
  bool viewer = false;
  bool operator==(const Asked&) const = default;
};

class PairingDirections : public Negotiation {
 protected:
  // Device X is kViewerId with viewerDir_, device Y is kHostId with hostDir_; pins in
  // each one's data directory.
  ServiceConfig device(bool x) {
    ServiceConfig result = x ? config(kViewerId, "X", viewerDir_, kHostId, hostKey_, false)
                             : config(kHostId, "Y", hostDir_, kViewerId, viewerKey_, false);
    result.pinStore = nullptr;
    result.videoHook = [](PlainVideoChannel&, const SessionSnapshot&, std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
    };
    return result;
  }

  // One session with hostIsX deciding the roles; every question is accepted. Returns
  // which side was asked, once both stream.
  Asked connect(bool hostIsX) {
    ReachableDevice target = listeningHost();
    target.device.deviceId = hostIsX ? kViewerId : kHostId;
    auto viewer = std::make_shared<ViewerSession>(1, device(!hostIsX), target, true);
    std::optional<SessionThread> viewerThread;
    bed_->runIn(NetnsTestBed::Device::B, [&] { viewerThread.emplace(viewer); });
    auto host = std::make_shared<HostSession>(1, device(hostIsX), acceptOne());
    std::optional<SessionThread> hostThread;
    bed_->runIn(NetnsTestBed::Device::A, [&] { hostThread.emplace(host); });

    Asked asked;
    const auto answer = [](Session& session, bool& flag) {
      if (const auto prompt = session.statusCopy().pairing) {
        flag = true;
        session.answerPairing(prompt->requestId, true);
      }
    };
    const bool streaming = testing::eventually([&] {
      answer(*host, asked.host);
      answer(*viewer, asked.viewer);
      return host->statusCopy().status == "Sharing desktop" &&
             viewer->statusCopy().status == "Connected";
    });
    EXPECT_TRUE(streaming) << host->statusCopy().status << " / " << viewer->statusCopy().status;
    viewer->requestStop();
    host->requestStop();
    viewerThread->join();
    hostThread->join();
    return asked;
  }
};

TEST_F(PairingDirections, ADeviceOnlyViewedIsAskedBeforeItMayView) {
  // X views Y: first contact, both asked.
  EXPECT_EQ(connect(/*hostIsX=*/false), (Asked{true, true}));
  // Y now asks to view X, which so far only viewed Y: X's user is asked; Y, which was
  // viewed by X with its user's consent, is not.
  EXPECT_EQ(connect(/*hostIsX=*/true), (Asked{true, false}));
  // Paired both ways: nobody is asked in either direction.
  EXPECT_EQ(connect(/*hostIsX=*/true), (Asked{false, false}));
  EXPECT_EQ(connect(/*hostIsX=*/false), (Asked{false, false}));
}

}  // namespace
}  // namespace lumaro::remote
