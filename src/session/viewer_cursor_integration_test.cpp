// A Viewer session against a scripted Host over the network test bed: each CursorShape
// the Host sends becomes a new cursor object in the Viewer's status, and one whose PNG
// cannot be decoded ends the session with the designed text.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "input/cursor_png.h"
#include "session/session_thread.h"
#include "testing/negotiation_fixture.h"
#include "testing/video_session_fixture.h"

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

CursorImage arrow(std::uint32_t size, std::uint8_t shade, std::int32_t hotspot) {
  CursorImage image{size, size, {}, hotspot, hotspot};
  for (std::uint32_t i = 0; i < size * size; ++i)
    image.pixels.insert(image.pixels.end(), {shade, shade, shade, 255});
  return image;
}

std::string cursorPayload(const wire::CursorShapePacket& shape) {
  const auto bytes =
      wire::buildCursorShape(shape.widthMilli, shape.heightMilli, shape.hotSpotXMilli,
                             shape.hotSpotYMilli, shape.imageWidth, shape.imageHeight, shape.png);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(Negotiation, TheViewerShowsEachCursorTheHostSendsAndFailsOnABrokenOne) {
  // The video port accepts connections in its backlog and never answers: the Viewer's
  // video thread waits in its handshake while the control loop runs.
  Socket videoListener = bed_->runIn(NetnsTestBed::Device::A, [] {
    Ipv6Endpoint any;
    return testing::listenOn(any);
  });
  VideoOffer offer;
  offer.port = testing::portOf(videoListener);
  offer.videoToken.fill(0x5A);

  std::unique_ptr<TlsConnection> control;
  std::jthread host([&](std::stop_token stop) {
    try {
      std::string error;
      auto connection = TlsConnection::acceptTls(acceptOne(), hostIdentity_, stop, error);
      if (!connection) return;
      receive(*connection, wire::MessageType::ClientHello);
      send(*connection, wire::MessageType::ServerHello,
           writeHostVideoOffer(
               wire::beginHelloDocument(kHostId, "Host", wire::kCapabilityViewAndControl), offer,
               false, "\"audioEnabled\":false"));
      receive(*connection, wire::MessageType::PairingProof);
      send(*connection, wire::MessageType::PairingProof, wire::pairingProofPayload(true));
      receive(*connection, wire::MessageType::ConsentRequest);
      send(*connection, wire::MessageType::ConsentResult,
           wire::consentResultPayload(wire::kCapabilityViewAndControl, 7));
      control = std::make_unique<TlsConnection>(std::move(*connection));
    } catch (const std::exception&) {
      // The session under test hung up first; the assertions below say how.
    }
  });

  const ReachableDevice device = listeningHost();
  auto session = std::make_shared<ViewerSession>(
      1, config(kViewerId, "Viewer", viewerDir_, kHostId, hostKey_), device, true);
  std::optional<SessionThread> thread;
  bed_->runIn(NetnsTestBed::Device::B, [&] { thread.emplace(session); });
  host.join();
  ASSERT_TRUE(control) << session->statusCopy().status;
  ASSERT_TRUE(eventually([&] { return session->statusCopy().streaming; }));
  EXPECT_FALSE(session->statusCopy().cursor);

  // Two shapes in turn; the second is scaled down to its logical size of 16 x 16.
  const CursorImage first = arrow(32, 0x40, 3);
  send(*control, wire::MessageType::CursorShape, cursorPayload(encodeCursorPng(first)));
  ASSERT_TRUE(eventually([&] { return session->statusCopy().cursor != nullptr; }));
  const auto shown = session->statusCopy().cursor;
  EXPECT_EQ(*shown, first);

  wire::CursorShapePacket half = encodeCursorPng(arrow(32, 0xC0, 31));
  half.widthMilli = half.heightMilli = 16000;
  half.hotSpotXMilli = half.hotSpotYMilli = 16000;
  send(*control, wire::MessageType::CursorShape, cursorPayload(half));
  ASSERT_TRUE(eventually([&] { return session->statusCopy().cursor != shown; }));
  EXPECT_EQ(*session->statusCopy().cursor, arrow(16, 0xC0, 15));

  // A PNG cut short after its header: the packet is well formed, the image is not.
  wire::CursorShapePacket broken = encodeCursorPng(first);
  broken.png.resize(40);
  send(*control, wire::MessageType::CursorShape, cursorPayload(broken));
  ASSERT_TRUE(eventually([&] { return session->finished(); }));
  EXPECT_EQ(session->statusCopy().status, "Cursor PNG conversion failed");
  EXPECT_FALSE(session->statusCopy().cursor);
  thread->join();
}

}  // namespace
}  // namespace lumaro::remote
