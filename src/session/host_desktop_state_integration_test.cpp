// A running Host session and the state of the Host's desktop, against a scripted Viewer
// over the network test bed, with the desktop on a private Xvfb and none of the checks
// replaced: the X screen saver is held off while a session runs (a Viewer that only
// watches is not cut off after the server's idle time) and runs again afterwards, and a
// lock of the login session (a fake systemd-logind's LockedHint) ends a controlled
// session with its designed text.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "session/session_thread.h"
#include "testing/fake_logind.h"
#include "testing/negotiation_fixture.h"
#include "testing/video_session_fixture.h"
#include "testing/xvfb_fixture.h"
#include "video/host/plain_video_channel.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeLogind;
using testing::kHostId;
using testing::kViewerId;
using testing::Negotiation;
using testing::NetnsTestBed;
using testing::receive;
using testing::send;
using testing::XvfbFixture;

// The Viewer's half of a session by hand, up to a running stream; it reads nothing more.
class ScriptedViewer {
 public:
  ScriptedViewer(const std::function<Socket(std::uint16_t)>& connect, std::uint16_t port,
                 const IdentityLocation& identity, std::uint32_t capabilities) {
    Socket socket = connect(port);
    std::string error;
    auto connection =
        TlsConnection::startClient(std::move(socket), identity, {}, std::stop_token{}, error);
    if (!connection) throw std::runtime_error(error);
    control_ = std::make_unique<TlsConnection>(std::move(*connection));
    send(*control_, wire::MessageType::ClientHello,
         writeViewerVideoRequest(wire::beginHelloDocument(kViewerId, "Viewer", capabilities),
                                 DisplayResolution{1280, 720, 1280, 720}, NetworkKind::Wired,
                                 false));
    const VideoOffer offer =
        readHostVideoOffer(receive(*control_, wire::MessageType::ServerHello)).offer;
    send(*control_, wire::MessageType::PairingProof, wire::pairingProofPayload(true));
    receive(*control_, wire::MessageType::PairingProof);
    send(*control_, wire::MessageType::ConsentRequest, wire::consentRequestPayload(capabilities));
    receive(*control_, wire::MessageType::ConsentResult);
    video_ = connect(offer.port);
    const std::vector<std::uint8_t> binding = testing::videoBinding(offer);
    const IoResult sent = video_.sendSome(binding);
    if (sent.status != IoStatus::Ok || sent.bytes != binding.size()) {
      throw std::runtime_error("video binding");
    }
  }

 private:
  std::unique_ptr<TlsConnection> control_;
  Socket video_;
};

class HostDesktopState : public Negotiation {
 protected:
  void SetUp() override {
    Negotiation::SetUp();
    if (IsSkipped()) return;
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    display_ = std::make_unique<XvfbFixture>(640, 360);
  }

  // A Host session with the real desktop checks and a video worker that only waits (the
  // capture's own check is the capture tests' business), streaming to a scripted Viewer.
  void startStreaming(std::uint32_t capabilities) {
    ServiceConfig hostConfig = config(kHostId, "Host", hostDir_, kViewerId, viewerKey_);
    hostConfig.sessionHook = nullptr;
    hostConfig.videoHook = [](PlainVideoChannel&, const SessionSnapshot&, std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
    };
    std::promise<std::unique_ptr<ScriptedViewer>> connected;
    auto viewerReady = connected.get_future();
    std::jthread viewerThread([&] {
      try {
        connected.set_value(std::make_unique<ScriptedViewer>(
            [this](std::uint16_t port) { return connectToHost(port); }, listener_->port(),
            viewerIdentity_, capabilities));
      } catch (...) {
        connected.set_exception(std::current_exception());
      }
    });
    session_ = std::make_shared<HostSession>(1, hostConfig, acceptOne());
    bed_->runIn(NetnsTestBed::Device::A, [&] { thread_.emplace(session_); });
    ASSERT_EQ(viewerReady.wait_for(20s), std::future_status::ready)
        << session_->statusCopy().status;
    viewer_ = viewerReady.get();
    ASSERT_TRUE(eventually([&] { return session_->statusCopy().streaming; }))
        << session_->statusCopy().status;
  }

  void TearDown() override {
    if (session_) session_->requestStop();
    if (thread_) thread_->join();
  }

  std::unique_ptr<XvfbFixture> display_;
  std::shared_ptr<HostSession> session_;
  std::optional<SessionThread> thread_;
  std::unique_ptr<ScriptedViewer> viewer_;
};

TEST_F(HostDesktopState, TheScreenSaverIsHeldOffWhileASessionRunsAndRunsAgainAfterIt) {
  ASSERT_NO_FATAL_FAILURE(startStreaming(wire::kCapabilityView));
  // The saver's time is one second from now; nobody touches the Host's display.
  display_->setScreenSaverTimeout(1);
  ASSERT_TRUE(eventually([&] { return display_->screenSaverState().idleMs >= 2500; }, 30s));
  display_->screenSaverState();  // a timer due by now has run
  EXPECT_FALSE(display_->screenSaverState().on);
  EXPECT_FALSE(session_->finished()) << session_->statusCopy().status;
  EXPECT_EQ(session_->statusCopy().status, "Sharing desktop");

  session_->requestStop();
  ASSERT_TRUE(eventually([&] { return session_->finished(); }));
  EXPECT_TRUE(eventually([&] { return display_->screenSaverState().on; }, 30s))
      << "the saver runs again once the session ended";
}

TEST_F(HostDesktopState, ALockedLoginSessionEndsAControlledSessionWithItsText) {
  if (!FakeLogind::available()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
  FakeLogind logind;
  logind.serve({{"c2", display_->display(), false}});
  ASSERT_NO_FATAL_FAILURE(startStreaming(wire::kCapabilityViewAndControl));
  EXPECT_TRUE(session_->statusCopy().canControl);

  logind.setLocked("c2", true);
  ASSERT_TRUE(eventually([&] { return session_->finished(); }, 30s))
      << session_->statusCopy().status;
  EXPECT_EQ(session_->statusCopy().status, "Desktop locked or protected; session stopped");
  EXPECT_FALSE(session_->statusCopy().canControl);
}

}  // namespace
}  // namespace lumaro::remote
