// A Host session that granted control, against a scripted Viewer over the network test
// bed, with the Host's desktop on a private Xvfb and none of the checks replaced: the
// Viewer's events reach an X client on the Host's display, stale and hostile ones do not,
// an InputReset and the session's end leave nothing pressed, and the Host's cursor
// arrives as a CursorShape.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "input/cursor_capture.h"
#include "input/cursor_png.h"
#include "input/input_event_json.h"
#include "session/session_thread.h"
#include "testing/negotiation_fixture.h"
#include "testing/video_session_fixture.h"
#include "testing/x_input_recorder.h"
#include "testing/xvfb_fixture.h"
#include "video/host/plain_video_channel.h"
#include "wire/cursor_shape_packet.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kHostId;
using testing::kViewerId;
using testing::Negotiation;
using testing::NetnsTestBed;
using testing::receive;
using testing::send;
using testing::XInputRecorder;
using testing::XvfbFixture;

// The Viewer's half of a session, by hand: everything up to a running stream, then what
// the test sends.
class ScriptedViewer {
 public:
  // connect: a connection from the Viewer's device to a port of the Host's.
  ScriptedViewer(const std::function<Socket(std::uint16_t)>& connect, std::uint16_t port,
                 const IdentityLocation& identity,
                 std::uint32_t capabilities = wire::kCapabilityViewAndControl) {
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
    epoch = wire::readConsentResult(receive(*control_, wire::MessageType::ConsentResult)).epoch;
    // The video connection with its token: the Host starts streaming once it is in.
    video_ = connect(offer.port);
    const std::vector<std::uint8_t> binding = testing::videoBinding(offer);
    const IoResult sent = video_.sendSome(binding);
    if (sent.status != IoStatus::Ok || sent.bytes != binding.size()) {
      throw std::runtime_error("video binding");
    }
  }

  void input(const NativeInput& event) {
    send(*control_, wire::MessageType::InputEvent, inputEventJson(event));
  }
  void raw(wire::MessageType type, const std::string& payload) { send(*control_, type, payload); }

  // The next CursorShape from the Host, passing Pings by.
  wire::CursorShapePacket cursorShape() {
    while (true) {
      const wire::Frame frame = readTlsFrame(*control_, wire::kDefaultPayloadLimit);
      if (!frame.is(wire::MessageType::CursorShape)) continue;
      wire::CursorShapePacket shape;
      std::string error;
      if (!wire::parseCursorShape(frame.payload, shape, error)) throw std::runtime_error(error);
      return shape;
    }
  }

  std::uint64_t epoch = 0;

 private:
  std::unique_ptr<TlsConnection> control_;
  Socket video_;
};

TEST_F(Negotiation, TheHostInjectsGrantedInputAndLeavesNothingPressed) {
  if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  XvfbFixture display(1280, 720);
  XInputRecorder recorder;

  ServiceConfig hostConfig = config(kHostId, "Host", hostDir_, kViewerId, viewerKey_);
  hostConfig.sessionHook = nullptr;  // the real desktop check and cursor poll
  hostConfig.videoHook = [](PlainVideoChannel&, const SessionSnapshot&, std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
  };
  std::promise<std::unique_ptr<ScriptedViewer>> connected;
  auto viewerReady = connected.get_future();
  std::jthread viewerThread([&] {
    try {
      connected.set_value(std::make_unique<ScriptedViewer>(
          [this](std::uint16_t port) { return connectToHost(port); }, listener_->port(),
          viewerIdentity_));
    } catch (...) {
      connected.set_exception(std::current_exception());
    }
  });
  auto session = std::make_shared<HostSession>(1, hostConfig, acceptOne());
  std::optional<SessionThread> thread;
  bed_->runIn(NetnsTestBed::Device::A, [&] { thread.emplace(session); });
  ASSERT_EQ(viewerReady.wait_for(20s), std::future_status::ready) << session->statusCopy().status;
  const std::unique_ptr<ScriptedViewer> viewer = viewerReady.get();
  ASSERT_NE(viewer->epoch, 0u);

  // The first cursor poll sends the Host's cursor as it is.
  const CursorImage shown = decodeCursorShape(viewer->cursorShape());
  EXPECT_EQ(shown, openCursorCapture()->capture().value());

  // Stale and zero epochs are dropped; the session's own epoch is injected.
  viewer->input(withEpoch(keyInput(0x00, true), viewer->epoch + 1));
  viewer->input(keyInput(0x00, true));                            // epoch 0
  viewer->input(withEpoch(keyInput(0x38, true), viewer->epoch));  // Left Shift
  viewer->input(withEpoch(keyInput(0x00, true), viewer->epoch));  // A
  viewer->input(withEpoch(buttonInput(0.25, 0.5, kButtonLeft, true), viewer->epoch));
  EXPECT_EQ(recorder.collectTexts(3),
            (std::vector<std::string>{"press Shift_L", "press a", "press 1 at 320,360"}));

  // InputReset lets go of exactly what is held.
  viewer->raw(wire::MessageType::InputReset, "");
  EXPECT_EQ(recorder.collectTexts(3),
            (std::vector<std::string>{"release a", "release Shift_L", "release 1 at 320,360"}));

  // Hold again, then a hostile event: the session ends with its text and the end of the
  // session releases everything.
  viewer->input(withEpoch(keyInput(0x3E, true), viewer->epoch));  // Right Ctrl
  viewer->input(withEpoch(buttonInput(0.25, 0.5, kButtonRight, true), viewer->epoch));
  EXPECT_EQ(recorder.collectTexts(2),
            (std::vector<std::string>{"press Control_R", "press 3 at 320,360"}));
  viewer->raw(wire::MessageType::InputEvent,
              R"({"epoch":)" + std::to_string(viewer->epoch) + R"(,"type":"move","x":2,"y":0})");
  EXPECT_EQ(recorder.collectTexts(2),
            (std::vector<std::string>{"release Control_R", "release 3 at 320,360"}));
  ASSERT_TRUE(eventually([&] { return session->finished(); }));
  EXPECT_EQ(session->statusCopy().status, "HID coordinate outside display");
  EXPECT_TRUE(recorder.pressedKeys().empty());
  EXPECT_TRUE(recorder.pressedButtons().empty());
  thread->join();
}

// What ends a running Host session ends it with its own text: a malformed InputEvent
// also when control was not granted, and a failure of the video worker that is not a
// standard exception.
TEST_F(Negotiation, AHostSessionEndsWithTheTextOfWhatEndedIt) {
  struct Case {
    const char* name;
    std::uint32_t capabilities;
    bool videoThrowsOther;
    const char* expected;
  };
  const Case cases[] = {
      {"malformed InputEvent, view only", wire::kCapabilityView, false, "Unknown HID event type"},
      {"malformed InputEvent, with control", wire::kCapabilityViewAndControl, false,
       "Unknown HID event type"},
      {"video worker throws a non-standard exception", wire::kCapabilityView, true,
       "Unexpected native failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceConfig hostConfig = config(kHostId, "Host", hostDir_, kViewerId, viewerKey_);
    std::atomic<bool> streaming = false;
    std::shared_ptr<HostSession> session;
    hostConfig.videoHook = [&](PlainVideoChannel&, const SessionSnapshot&, std::stop_token stop) {
      streaming = true;
      if (c.videoThrowsOther) {
        // Thrown once the session shows that it streams: what a failure at the very
        // start of the stream shows is not what this case is about.
        while (!stop.stop_requested() && !session->statusCopy().streaming) {
          std::this_thread::sleep_for(10ms);
        }
        throw 7;
      }
      while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
    };
    std::promise<std::unique_ptr<ScriptedViewer>> connected;
    auto viewerReady = connected.get_future();
    std::jthread viewerThread([&] {
      try {
        connected.set_value(std::make_unique<ScriptedViewer>(
            [this](std::uint16_t port) { return connectToHost(port); }, listener_->port(),
            viewerIdentity_, c.capabilities));
      } catch (...) {
        connected.set_exception(std::current_exception());
      }
    });
    session = std::make_shared<HostSession>(1, hostConfig, acceptOne());
    std::optional<SessionThread> thread;
    bed_->runIn(NetnsTestBed::Device::A, [&] { thread.emplace(session); });
    ASSERT_EQ(viewerReady.wait_for(20s), std::future_status::ready) << session->statusCopy().status;
    const std::unique_ptr<ScriptedViewer> viewer = viewerReady.get();
    ASSERT_TRUE(eventually([&] { return streaming.load(); }));
    if (!c.videoThrowsOther) {
      viewer->raw(wire::MessageType::InputEvent, R"({"epoch":1,"type":"wiggle"})");
    }
    ASSERT_TRUE(eventually([&] { return session->finished(); })) << session->statusCopy().status;
    EXPECT_EQ(session->statusCopy().status, c.expected);
    thread->join();
  }
}

// A Viewer that sends Pings and never reads the Pongs: once the Host's sending is stuck
// on the full connection, the Pongs pile up in the control queue, and the queue's
// overflow ends the session with its text.
TEST_F(Negotiation, PongsThatOverflowTheControlQueueEndTheSession) {
  ServiceConfig hostConfig = config(kHostId, "Host", hostDir_, kViewerId, viewerKey_);
  hostConfig.videoHook = [](PlainVideoChannel&, const SessionSnapshot&, std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
  };
  // A small receive buffer on the Viewer's side, so the Host's sending stalls early.
  const auto smallWindow = [this](std::uint16_t port) {
    return bed_->runIn(NetnsTestBed::Device::B, [&] {
      SocketError code = 0;
      Socket s = Socket::createTcp6(code);
      const int size = 4096;
      ::setsockopt(s.native(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      Ipv6Endpoint peer;
      peer.address = *Ipv6Address::parse("fe80::a0");
      peer.port = port;
      peer.scopeId = bed_->interfaceIndex(NetnsTestBed::Device::B, 0);
      if (s.connect(peer).status != IoStatus::Ok) throw std::runtime_error("connect failed");
      return s;
    });
  };
  std::promise<std::unique_ptr<ScriptedViewer>> connected;
  auto viewerReady = connected.get_future();
  std::jthread viewerThread([&] {
    try {
      connected.set_value(
          std::make_unique<ScriptedViewer>(smallWindow, listener_->port(), viewerIdentity_));
    } catch (...) {
      connected.set_exception(std::current_exception());
    }
  });
  auto session = std::make_shared<HostSession>(1, hostConfig, acceptOne());
  std::optional<SessionThread> thread;
  bed_->runIn(NetnsTestBed::Device::A, [&] { thread.emplace(session); });
  ASSERT_EQ(viewerReady.wait_for(20s), std::future_status::ready) << session->statusCopy().status;
  const std::unique_ptr<ScriptedViewer> viewer = viewerReady.get();
  ASSERT_TRUE(eventually([&] { return session->statusCopy().streaming; }));

  const std::string token("\x00\x00\x00\x00\x00\x00\x00\x01", 8);
  try {
    while (!session->finished()) viewer->raw(wire::MessageType::Ping, token);
  } catch (const std::exception&) {
    // The Host closed the connection.
  }
  ASSERT_TRUE(eventually([&] { return session->finished(); }));
  EXPECT_EQ(session->statusCopy().status, "Control queue overflow; disconnecting");
  thread->join();
}

}  // namespace
}  // namespace lumaro::remote
