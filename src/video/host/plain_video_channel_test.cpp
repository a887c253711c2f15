/*
 * Unit tests for PlainVideoChannel over loopback, with the test itself playing a raw Viewer
 * socket. ControlPair supplies the connected control socket each channel is built beside. Each
 * test starts accept() on a second thread, because accept() blocks until a connection proves the
 * token, while the main thread connects, sends the binding and reads the 8-byte acknowledgement.
 * Later tests send access units and decode what arrives into wire frames. Failure cases each build
 * a fresh channel, because any failed accept() or send resets the channel and uses up its token.
 */
#include "video/host/plain_video_channel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/error_of.h"
#include "testing/video_session_fixture.h"
#include "wire/frame_decoder.h"
#include "wire/video_frame_packet.h"

namespace lumaro::remote {
namespace {

using testing::ControlPair;
using testing::errorOf;
using testing::loopback;

// These sessions also carry the Viewer's request for viewing.
SessionSnapshot consentedHost() {
  // Unqualified consentedHost() calls in this file resolve to this wrapper, so every accept() here
  // sees requested set to 1. The fixture's own version is reached only through the testing::
  // prefix.
  SessionSnapshot s = testing::consentedHost();
  s.requested = 1;
  return s;
}

// The Viewer's end of the video connection, driven byte by byte by the test.
struct RawViewer {
  Socket socket;

  // The channel's constructor already listens, so this connect completes through the kernel
  // backlog even when accept() has not yet started on its thread.
  explicit RawViewer(std::uint16_t port) {
    socket = testing::connectTo(loopback(port), std::chrono::milliseconds(5000));
  }
  void send(std::span<const std::uint8_t> bytes) {
    // sendSome may write only part of the span, so the loop resumes at the offset already sent.
    // Any status other than Ok aborts the test with an exception instead of looping forever.
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto r = socket.sendSome(bytes.subspan(done));
      if (r.status != IoStatus::Ok) throw std::runtime_error("test send failed");
      done += r.bytes;
    }
  }
  void sendBinding(const VideoOffer& offer, const char* magic = "LMVIDEO1") {
    send(testing::videoBinding(offer, magic));
  }
  // Reads until `count` bytes arrived or the stream ended; returns what arrived.
  std::vector<std::uint8_t> read(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
      const auto r = socket.receiveSome(std::span(bytes).subspan(done));
      // A closed or failed stream ends the loop, so the vector comes back shorter than count. An
      // empty result is how the tests see that no acknowledgement was sent.
      if (r.status != IoStatus::Ok) break;
      done += r.bytes;
    }
    bytes.resize(done);
    return bytes;
  }
  // Decodes until count frames are complete. It stops early when the socket reports anything but
  // Ok or the decoder's push returns 2, and callers then check the size that came back.
  std::vector<wire::Frame> readFrames(std::size_t count) {
    wire::FrameDecoder decoder;
    std::vector<wire::Frame> frames;
    std::string error;
    while (frames.size() < count) {
      std::array<std::uint8_t, 4096> chunk{};
      const auto r = socket.receiveSome(chunk);
      if (r.status != IoStatus::Ok) break;
      if (decoder.push(std::span(chunk).first(r.bytes), frames, error) == 2) break;
    }
    return frames;
  }
};

// Hand-made NAL units: only their headers and first slice-header bits matter to
// the channel's checks.
const std::vector<std::uint8_t> kSps = {0, 0, 0, 1, 0x67, 0x4d, 0x00, 0x1f, 0xab};
const std::vector<std::uint8_t> kPps = {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
const std::vector<std::uint8_t> kIdrSlice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
const std::vector<std::uint8_t> kPSlice = {0, 0, 0, 1, 0x41, 0x9a, 0x12, 0x34};
const std::vector<std::uint8_t> kBSlice = {0, 0, 0, 1, 0x41, 0x9c, 0x12, 0x34};

// Joins NAL units into one Annex B byte string in the given order, for example concat({kSps,
// kPps}) gives 17 bytes.
std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// By default every unit carries the same SPS and PPS as parameter sets and claims to hold a
// picture. Tests change only the bytes, the idr flag, the pts and occasionally the parameter sets.
H264AccessUnit unit(std::vector<std::uint8_t> bytes, bool idr, std::int64_t pts,
                    std::vector<std::uint8_t> parameterSets = concat({kSps, kPps})) {
  H264AccessUnit u;
  u.bytes = std::move(bytes);
  u.parameterSets = std::move(parameterSets);
  u.idr = idr;
  u.ptsNs = pts;
  u.hasPicture = true;
  return u;
}

class PlainVideoChannelTest : public ::testing::Test {
 protected:
  // Declared before channel so that control.host exists when channel is constructed from it, since
  // members initialise in declaration order.
  ControlPair control;
  PlainVideoChannel channel{control.host};

  // Accepts on a second thread while the raw Viewer proves the token.
  std::unique_ptr<RawViewer> connectViewer() {
    // accepted.get() rethrows any exception from accept() into the test thread, so a refused
    // binding fails here before the acknowledgement is read.
    auto accepted =
        std::async(std::launch::async, [&] { channel.accept(consentedHost(), std::stop_token{}); });
    auto viewer = std::make_unique<RawViewer>(channel.offerEndpoint().port);
    viewer->sendBinding(channel.offerEndpoint());
    accepted.get();
    EXPECT_EQ(viewer->read(8), std::vector<std::uint8_t>({'D', 'D', 'E', 'M', 'Q', 'L', '0', '!'}));
    return viewer;
  }
};

TEST_F(PlainVideoChannelTest, OfferNamesListenerOnLoopbackWithFreshToken) {
  const VideoOffer offer = channel.offerEndpoint();
  EXPECT_NE(offer.port, 0);
  EXPECT_NE(offer.videoToken, (std::array<std::uint8_t, 32>{}));
  EXPECT_NE(channel.interfaceIndex(), 0u);
  EXPECT_EQ(channel.networkKind(), NetworkKind::Unknown);  // loopback is not hardware
  // A second channel on the same control socket must draw its own token, so tokens are not derived
  // from the control connection.
  PlainVideoChannel other(control.host);
  EXPECT_NE(other.offerEndpoint().videoToken, offer.videoToken);
}

TEST_F(PlainVideoChannelTest, RightTokenIsAcknowledgedAndUsedOnce) {
  auto viewer = connectViewer();
  EXPECT_EQ(errorOf([&] { channel.accept(consentedHost(), {}); }), "Video token is single use");
}

TEST_F(PlainVideoChannelTest, WrongTokenOrMagicGetsNoAcknowledgementAndBurnsTheToken) {
  struct Case {
    const char* name;
    const char* magic;
    int flippedTokenByte;  // -1: none
  };
  const Case cases[] = {{"token byte 0", "LMVIDEO1", 0},
                        {"token byte 31", "LMVIDEO1", 31},
                        {"magic", "LMVIDEO2", -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case needs its own control pair and channel because the failed accept resets the
    // channel and burns its token.
    ControlPair pair;
    PlainVideoChannel ch(pair.host);
    VideoOffer offer = ch.offerEndpoint();
    auto accepted = std::async(std::launch::async,
                               [&] { return errorOf([&] { ch.accept(consentedHost(), {}); }); });
    RawViewer viewer(offer.port);
    // Flipping one bit in the first byte or the last byte of the 32 shows that both ends of the
    // token are compared.
    if (k.flippedTokenByte >= 0) offer.videoToken[k.flippedTokenByte] ^= 0x01;
    viewer.sendBinding(offer, k.magic);
    EXPECT_EQ(accepted.get(), "Video token/magic rejected");
    // The refused connection is closed without an acknowledgement, so read() sees the stream end
    // and returns nothing.
    EXPECT_TRUE(viewer.read(8).empty()) << "no acknowledgement, connection closed";
    EXPECT_EQ(errorOf([&] { ch.accept(consentedHost(), {}); }), "Video token is single use");
  }
}

TEST_F(PlainVideoChannelTest, SessionMustBeSecuredPairedConsentingHost) {
  struct Case {
    const char* name;
    void (*change)(SessionSnapshot&);
  };
  // Each case alters one field of an otherwise consented Host snapshot, so exactly that field
  // causes the refusal.
  const Case cases[] = {
      {"viewer role", [](SessionSnapshot& s) { s.role = 2; }},
      {"authorized, not consented", [](SessionSnapshot& s) { s.state = 4; }},
      {"streaming state", [](SessionSnapshot& s) { s.state = 6; }},
      {"not secured", [](SessionSnapshot& s) { s.secured = false; }},
      {"not paired", [](SessionSnapshot& s) { s.paired = false; }},
      {"control without view", [](SessionSnapshot& s) { s.granted = 2; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new channel per case: the refused call spends the token, and the next line proves it.
    PlainVideoChannel ch(control.host);
    SessionSnapshot snapshot = consentedHost();
    k.change(snapshot);
    EXPECT_EQ(errorOf([&] { ch.accept(snapshot, {}); }),
              "Video requires secured, paired Host session with view consent");
    // The refused call still used the token up.
    EXPECT_EQ(errorOf([&] { ch.accept(consentedHost(), {}); }), "Video token is single use");
  }
}

TEST_F(PlainVideoChannelTest, AcceptEndsWithCancelledOnCloseOrStop) {
  auto closing = std::async(std::launch::async,
                            [&] { return errorOf([&] { channel.accept(consentedHost(), {}); }); });
  // The first close() reports that the channel was open. The second returns false because the flag
  // is already cleared.
  EXPECT_TRUE(channel.close());
  EXPECT_EQ(closing.get(), "Video cancelled");
  EXPECT_FALSE(channel.close());

  PlainVideoChannel other(control.host);
  std::stop_source stop;
  // A stop requested before the call makes accept() fail with "Video cancelled" without waiting
  // for any connection.
  stop.request_stop();
  EXPECT_EQ(errorOf([&] { other.accept(consentedHost(), stop.get_token()); }), "Video cancelled");
}

TEST_F(PlainVideoChannelTest, SendBeforeAcceptIsNotReady) {
  EXPECT_EQ(errorOf([&] { channel.sendAccessUnit(unit(concat({kIdrSlice}), true, 0), {}); }),
            "Video channel is not ready");
}

TEST_F(PlainVideoChannelTest, ConfigurationPrecedesFirstIdrAndOnlyChangesAreResent) {
  auto viewer = connectViewer();
  channel.sendAccessUnit(unit(concat({kSps, kPps, kIdrSlice}), true, 1000), {});
  channel.sendAccessUnit(unit(concat({kPSlice}), false, 2000), {});
  // These parameter sets equal the ones already sent, so no second VideoConfiguration goes out.
  // The viewer therefore expects 1 configuration plus 3 frames, numbered 1, 2 and 3.
  channel.sendAccessUnit(unit(concat({kIdrSlice}), true, 3000), {});  // same parameter sets
  EXPECT_EQ(channel.sentFrames(), 3u);
  // close() only clears the open flag, so the bytes already sent stay readable by the viewer
  // below.
  channel.close();

  const auto frames = viewer->readFrames(4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_TRUE(frames[0].is(wire::MessageType::VideoConfiguration));
  EXPECT_EQ(frames[0].payload, concat({kSps, kPps}));
  const std::uint64_t expectedPts[] = {1000, 2000, 3000};
  const bool expectedKey[] = {true, false, true};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(frames[i + 1].is(wire::MessageType::VideoFrame));
    wire::VideoFramePacket packet;
    std::string error;
    ASSERT_TRUE(wire::parseVideoFrame(frames[i + 1].payload, packet, error)) << error;
    EXPECT_EQ(packet.sequence, static_cast<std::uint64_t>(i + 1));
    EXPECT_EQ(packet.ptsNs, expectedPts[i]);
    EXPECT_EQ(packet.keyFrame, expectedKey[i]);
  }
}

TEST_F(PlainVideoChannelTest, MalformedUnitsAreRefusedAndResetTheChannel) {
  struct Case {
    const char* name;
    H264AccessUnit unit;
    const char* error;
  };
  // A parameter set that differs from kSps, so the unit counts as a changed configuration.
  const std::vector<std::uint8_t> otherSps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xac};
  const Case cases[] = {
      {"first unit not IDR", unit(concat({kPSlice}), false, 0),
       "New H264 stream/configuration requires IDR"},
      {"declared P but holds IDR", unit(concat({kIdrSlice}), false, 0),
       "Invalid H264 wire configuration/keyframe"},
      {"declared IDR but holds P", unit(concat({kPSlice}), true, 0),
       "Invalid H264 wire configuration/keyframe"},
      {"B slice", unit(concat({kIdrSlice, kBSlice}), true, 0),
       "Invalid H264 wire configuration/keyframe"},
      {"no picture", unit(concat({kSps, kPps}), true, 0),
       "Invalid H264 wire configuration/keyframe"},
      {"no parameter sets", unit(concat({kIdrSlice}), true, 0, {}),
       "Invalid H264 wire configuration/keyframe"},
      {"SPS only", unit(concat({kIdrSlice}), true, 0, kSps),
       "Invalid H264 wire configuration/keyframe"},
      {"slice inside parameter sets",
       unit(concat({kIdrSlice}), true, 0, concat({kSps, kPps, kIdrSlice})),
       "Invalid H264 wire configuration/keyframe"},
      {"oversized parameter sets",
       unit(concat({kIdrSlice}), true, 0,
            concat({kSps, kPps, std::vector<std::uint8_t>(65'536, 0x11)})),
       "Invalid H264 wire configuration/keyframe"},
      {"garbage bytes", unit({0xff, 0xff, 0xff}, true, 0),
       "Invalid H264 wire configuration/keyframe"},
      {"new parameter sets on a P frame",
       unit(concat({kPSlice}), false, 0, concat({otherSps, kPps})),
       "New H264 stream/configuration requires IDR"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ControlPair pair;
    PlainVideoChannel ch(pair.host);
    auto accepted = std::async(std::launch::async, [&] { ch.accept(consentedHost(), {}); });
    RawViewer viewer(ch.offerEndpoint().port);
    viewer.sendBinding(ch.offerEndpoint());
    accepted.get();
    ASSERT_EQ(viewer.read(8).size(), 8u);
    // This case first needs an accepted IDR; otherwise the P frame would be refused as the
    // stream's first unit, not as a configuration change.
    if (std::string(k.name) == "new parameter sets on a P frame") {
      ch.sendAccessUnit(unit(concat({kIdrSlice}), true, 0), {});
    }
    EXPECT_EQ(errorOf([&] { ch.sendAccessUnit(k.unit, {}); }), k.error);
    // Reset: the connection is gone and nothing more can be sent.
    EXPECT_EQ(errorOf([&] { ch.sendAccessUnit(unit(concat({kIdrSlice}), true, 0), {}); }),
              "Video channel is not ready");
  }
}

TEST_F(PlainVideoChannelTest, StopDuringSendCancels) {
  auto viewer = connectViewer();
  std::stop_source stop;
  // With the stop already requested, the send ends with "Video cancelled" before any bytes go out.
  stop.request_stop();
  EXPECT_EQ(errorOf([&] {
              channel.sendAccessUnit(unit(concat({kIdrSlice}), true, 0), stop.get_token());
            }),
            "Video cancelled");
}

TEST_F(PlainVideoChannelTest, ViewerThatStopsReadingHitsTheSendDeadline) {
  auto viewer = connectViewer();
  // A picture far larger than the socket buffers; the Viewer never reads it.
  std::vector<std::uint8_t> big = kIdrSlice;
  // About 8 MB, far beyond the socket buffers and the 64 KiB not-sent watermark, so a send must
  // block once the viewer stops reading.
  big.resize(8'000'000, 0x5a);
  const H264AccessUnit large = unit(big, true, 0);
  std::string error;
  // Up to eight attempts, stopping at the first error; each send has its own 2 s budget, so the
  // test may take several seconds.
  for (int i = 0; i < 8 && error.empty(); ++i) {
    try {
      channel.sendAccessUnit(large, {});
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "Video I/O deadline exceeded");
}

TEST(PlainVideoChannelSetupTest, ControlSocketMustBeConnectedIpv6) {
  const Socket unconnected = testing::tcp6();
  std::string error;
  try {
    PlainVideoChannel channel(unconnected);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // rfind with position 0 is a prefix check: the constructor fails while reading the peer of an
  // unconnected socket, and the errno that follows may vary.
  EXPECT_EQ(error.rfind("Read control peer (errno=", 0), 0u) << error;
}

}  // namespace
}  // namespace lumaro::remote
