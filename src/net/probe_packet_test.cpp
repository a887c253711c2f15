/*
 * Unit tests for ProbePacket and startsWithProbeMagic. They pin the byte layout that encode()
 * produces for a request and its reply. They show that decode() round-trips fields without
 * policing their contents. They also corrupt one header byte at a time, or change the length, and
 * check that decode() rejects each case with a message.
 */
#include "net/probe_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumaro::remote {
namespace {

// Sixteen consecutive values from start: pattern(0x10) gives 0x10 through 0x1f, so the first and
// last bytes show where a field landed.
std::array<std::uint8_t, 16> pattern(std::uint8_t start) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
  return bytes;
}

TEST(ProbePacket, RequestAndReplyHaveTheDesignedLayout) {
  const auto request = ProbePacket::request(pattern(0x10));
  const auto bytes = request.encode();
  const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 8);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{'L', 'M', 'R', 'P', 1, 1, 0, 0}));
  EXPECT_EQ(bytes[8], 0x10);
  EXPECT_EQ(bytes[23], 0x1f);
  // A request leaves field B, at offsets 24–39, all zero.
  for (std::size_t i = 24; i < 40; ++i) EXPECT_EQ(bytes[i], 0) << i;

  const auto reply = ProbePacket::replyTo(request);
  const auto replyBytes = reply.encode();
  EXPECT_EQ(replyBytes[5], 2);
  // The reply's A is zeroed, and its B starts with the request's first nonce byte, 0x10, and ends
  // with 0x1f.
  for (std::size_t i = 8; i < 24; ++i) EXPECT_EQ(replyBytes[i], 0) << i;
  EXPECT_EQ(replyBytes[24], 0x10);
  EXPECT_EQ(replyBytes[39], 0x1f);

  ProbePacket decoded;
  std::string error;
  ASSERT_TRUE(ProbePacket::decode(replyBytes, decoded, error)) << error;
  // The reply decodes back equal to the reply that was encoded.
  EXPECT_EQ(decoded, reply);
}

TEST(ProbePacket, DecoderReturnsFieldsAsTheyAre) {
  // Field checks (zero B in requests, zero A in replies) belong to the two sides, not to
  // the decoder.
  ProbePacket packet;
  packet.kind = ProbePacket::kRequest;
  packet.fieldA = pattern(1);
  packet.fieldB = pattern(100);
  ProbePacket decoded;
  std::string error;
  ASSERT_TRUE(ProbePacket::decode(packet.encode(), decoded, error));
  EXPECT_EQ(decoded, packet);
}

// Each case alters one header byte of an otherwise valid request, so the rejection can only come
// from that byte.
TEST(ProbePacket, DecoderRejectsEveryMalformedHeader) {
  const auto valid = ProbePacket::request(pattern(7)).encode();
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
  } const cases[] = {
      {"magic", 0, 'l'},     {"magic last byte", 3, 'Q'},
      {"version 0", 4, 0},   {"version 2", 4, 2},
      {"kind 0", 5, 0},      {"kind 3", 5, 3},
      {"reserved hi", 6, 1}, {"reserved lo", 7, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = valid;
    bytes[c.offset] = c.value;
    ProbePacket decoded;
    std::string error;
    EXPECT_FALSE(ProbePacket::decode(bytes, decoded, error));
    EXPECT_FALSE(error.empty());
  }
  // Sizes on both sides of 40, including a 4-byte buffer that still holds the magic, must fail on
  // length alone.
  for (std::size_t size : {0u, 4u, 39u, 41u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> bytes(valid.begin(), valid.end());
    bytes.resize(size);
    ProbePacket decoded;
    std::string error;
    EXPECT_FALSE(ProbePacket::decode(bytes, decoded, error));
  }
}

// Three bytes matching the start of the magic are not enough; startsWithProbeMagic needs all four.
TEST(ProbePacket, MagicDetectionNeedsFourBytes) {
  const std::uint8_t magic[] = {'L', 'M', 'R', 'P'};
  const std::uint8_t tls[] = {0x16, 0x03, 0x01, 0x00};
  const std::uint8_t shortMagic[] = {'L', 'M', 'R'};
  EXPECT_TRUE(startsWithProbeMagic(magic));
  EXPECT_FALSE(startsWithProbeMagic(tls));
  EXPECT_FALSE(startsWithProbeMagic(shortMagic));
}

}  // namespace
}  // namespace lumaro::remote
