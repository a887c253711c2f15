/*
 * Tests the message type table, the channel policy, frame encoding and readFrame over an in-memory
 * stream. BufferStream stands in for a socket: it serves bytes in order, counts every read call,
 * and throws like a closed peer when too few bytes remain. This lets the tests check both how many
 * reads readFrame makes and how far it got before failing.
 */
#include "wire/frame_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "wire/message_type.h"
#include "wire/raw_frame_header.h"
#include "wire/wire_error.h"

namespace lumaro::remote::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stream over a byte vector that fails like a closed socket at its end.
class BufferStream {
 public:
  explicit BufferStream(Bytes bytes) : bytes_(std::move(bytes)) {}
  // The lambda captures this, so the BufferStream must outlive every reader it hands out.
  ReadExact reader() {
    return [this](std::span<std::uint8_t> out) {
      ++reads_;
      // Failing calls are counted too. pos_ never exceeds the size, so the subtraction cannot
      // wrap. A short read moves to the end before throwing, so position() then reports the end.
      if (bytes_.size() - pos_ < out.size()) {
        pos_ = bytes_.size();
        throw std::runtime_error("Peer disconnected");
      }
      std::memcpy(out.data(), bytes_.data() + pos_, out.size());
      pos_ += out.size();
    };
  }
  std::size_t position() const { return pos_; }
  int reads() const { return reads_; }

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
  int reads_ = 0;
};

TEST(MessageTypeTable, ExactlyTheProtocolCodesWithTheirLimitsAndNames) {
  struct Row {
    std::uint8_t code;
    const char* name;
    std::size_t limit;
  };
  const Row rows[] = {
      {1, "ClientHello", 262144},
      {2, "ServerHello", 262144},
      {3, "PairingProof", 262144},
      {4, "ConsentRequest", 262144},
      {5, "ConsentResult", 262144},
      {6, "PairingNonce", 262144},
      {16, "ChannelOpen", 262144},
      {17, "ChannelReady", 262144},
      {32, "DisplayConfiguration", 262144},
      {33, "VideoConfiguration", 262144},
      {34, "VideoFrame", 8388608},
      {35, "CursorShape", 262144},
      {36, "CursorPosition", 262144},
      {37, "AudioConfiguration", 262144},
      {38, "AudioFrame", 524288},
      {39, "FrameSize", 8},
      {48, "InputEvent", 262144},
      {49, "InputReset", 262144},
      {64, "Ping", 262144},
      {65, "Pong", 262144},
      {66, "Disconnect", 262144},
      {127, "Error", 262144},
  };
  int valid = 0;
  // Walks all 256 codes, so every code missing from the table is checked to be invalid, named
  // Unknown and refused on all three channels.
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const auto type = static_cast<std::uint8_t>(code);
    const auto row = std::find_if(std::begin(rows), std::end(rows),
                                  [&](const Row& r) { return r.code == type; });
    if (row == std::end(rows)) {
      EXPECT_FALSE(isValidType(type));
      EXPECT_EQ(messageName(type), "Unknown");
      EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Control, type));
      EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Video, type));
      EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Audio, type));
      continue;
    }
    ++valid;
    EXPECT_TRUE(isValidType(type));
    EXPECT_EQ(messageName(type), row->name);
    EXPECT_EQ(payloadLimit(type), row->limit);
  }
  // There are 22 rows. A code added to the type table without a row here fails the invalid branch
  // above.
  EXPECT_EQ(valid, 22);
}

TEST(MessageTypeTable, ChannelPolicy) {
  // Together the four groups cover all 22 codes: 14 control-only, 4 allowed nowhere, 2 video and 2
  // audio.
  const std::uint8_t controlOnly[] = {1, 2, 3, 4, 5, 6, 35, 39, 48, 49, 64, 65, 66, 127};
  const std::uint8_t nowhere[] = {16, 17, 32, 36};
  for (auto type : controlOnly) {
    SCOPED_TRACE(int{type});
    EXPECT_TRUE(isAllowedOnChannel(ChannelKind::Control, type));
    EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Video, type));
    EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Audio, type));
  }
  for (auto type : nowhere) {
    SCOPED_TRACE(int{type});
    EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Control, type));
    EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Video, type));
    EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Audio, type));
  }
  for (std::uint8_t type : {std::uint8_t{33}, std::uint8_t{34}}) {
    EXPECT_TRUE(isAllowedOnChannel(ChannelKind::Video, type));
    EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Control, type));
    EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Audio, type));
  }
  for (std::uint8_t type : {std::uint8_t{37}, std::uint8_t{38}}) {
    EXPECT_TRUE(isAllowedOnChannel(ChannelKind::Audio, type));
    EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Control, type));
    EXPECT_FALSE(isAllowedOnChannel(ChannelKind::Video, type));
  }
}

TEST(FrameEncode, WritesBigEndianHeaderThenPayload) {
  const Frame frame{typeCode(MessageType::Ping), 0x0102, {0xAA, 0xBB, 0xCC}};
  // Length 3 is written as 00 00 00 03, then version 1 and type 64, then reserved 0x0102 with its
  // high byte first.
  const Bytes expected = {0, 0, 0, 3, 1, 64, 0x01, 0x02, 0xAA, 0xBB, 0xCC};
  EXPECT_EQ(encode(frame), expected);
  // The MessageType overload writes reserved as 0 regardless of the frame's own value.
  EXPECT_EQ(encode(MessageType::Ping, frame.payload),
            (Bytes{0, 0, 0, 3, 1, 64, 0, 0, 0xAA, 0xBB, 0xCC}));
}

TEST(FrameEncode, TypeAndLimitChecks) {
  enum class Outcome { Ok, InvalidArgument, LengthError };
  struct Case {
    std::uint8_t type;
    std::size_t payloadSize;
    Outcome outcome;
  };
  const Case cases[] = {
      {39, 8, Outcome::Ok},
      {39, 9, Outcome::LengthError},
      {34, 8388608, Outcome::Ok},
      {34, 8388609, Outcome::LengthError},
      {38, 524288, Outcome::Ok},
      {38, 524289, Outcome::LengthError},
      {1, 262144, Outcome::Ok},
      {1, 262145, Outcome::LengthError},
      {64, 0, Outcome::Ok},
      {0, 0, Outcome::InvalidArgument},
      {7, 1, Outcome::InvalidArgument},
      {128, 0, Outcome::InvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.payloadSize));
    const Frame frame{c.type, 0, Bytes(c.payloadSize, 0x5A)};
    switch (c.outcome) {
      case Outcome::Ok: {
        const Bytes out = encode(frame);
        // An accepted frame is exactly header plus payload, with no padding.
        EXPECT_EQ(out.size(), c.payloadSize + kFrameHeaderSize);
        break;
      }
      case Outcome::InvalidArgument:
        try {
          encode(frame);
          ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "unknown message type");
        }
        break;
      case Outcome::LengthError:
        try {
          encode(frame);
          ADD_FAILURE() << "no error";
        } catch (const std::length_error& e) {
          EXPECT_STREQ(e.what(), "payload exceeds protocol limit");
        }
        break;
    }
  }
}

TEST(ReadFrame, OneMessageThenTheNextFromTheSameStream) {
  Bytes stream = encode(Frame{typeCode(MessageType::ClientHello), 0, {'{', '}'}});
  const Bytes second = encode(Frame{typeCode(MessageType::Ping), 0, {}});
  stream.insert(stream.end(), second.begin(), second.end());
  BufferStream source(stream);

  const Frame first = readFrame(source.reader(), 262144);
  EXPECT_EQ(first, (Frame{1, 0, {'{', '}'}}));
  // A fresh reader over the same BufferStream continues where the first frame ended, showing that
  // readFrame consumes no byte beyond its own frame.
  const Frame ping = readFrame(source.reader(), 262144);
  EXPECT_EQ(ping, (Frame{64, 0, {}}));
  EXPECT_EQ(source.position(), stream.size());
  // An empty payload needs no second read.
  EXPECT_EQ(source.reads(), 3);
}

TEST(ReadFrame, RefusesEveryHeaderFaultBeforeReadingThePayload) {
  struct Case {
    const char* name;
    Bytes header;
    std::size_t maxPayload;
  };
  const Case cases[] = {
      {"version 2", rawFrameHeader(0, 2, 64, 0), 262144},
      {"version 0", rawFrameHeader(0, 0, 64, 0), 262144},
      {"type 7", rawFrameHeader(0, 1, 7, 0), 262144},
      {"type 0", rawFrameHeader(0, 1, 0, 0), 262144},
      {"reserved 00 01", rawFrameHeader(0, 1, 64, 1), 262144},
      {"reserved 01 00", rawFrameHeader(0, 1, 64, 0x100), 262144},
      {"FrameSize of 9", rawFrameHeader(9, 1, 39, 0), 262144},
      {"above maxPayload", rawFrameHeader(262145, 1, 34, 0), 262144},
      {"above type limit", rawFrameHeader(8388609, 1, 34, 0), 0xFFFFFFFF},
      {"length 0xFFFFFFFF", rawFrameHeader(0xFFFFFFFF, 1, 34, 0), 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = c.header;
    // Sixteen zero bytes follow the header so that a payload read would succeed. The position
    // check below then proves that only the 8 header bytes were consumed.
    stream.resize(stream.size() + 16, 0);
    BufferStream source(stream);
    try {
      readFrame(source.reader(), c.maxPayload);
      ADD_FAILURE() << "accepted";
    } catch (const WireError& e) {
      EXPECT_STREQ(e.what(), "Invalid/oversized protocol frame");
    }
    EXPECT_EQ(source.position(), kFrameHeaderSize);
  }
}

TEST(ReadFrame, AcceptsTheLimitsExactly) {
  struct Case {
    std::uint8_t type;
    std::size_t length;
    std::size_t maxPayload;
  };
  // Each length equals the smaller of maxPayload and the type limit, so both comparisons are shown
  // to be inclusive.
  const Case cases[] = {{39, 8, 262144}, {1, 262144, 262144}, {38, 524288, 524288}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.type});
    BufferStream source(encode(Frame{c.type, 0, Bytes(c.length, 7)}));
    const Frame frame = readFrame(source.reader(), c.maxPayload);
    EXPECT_EQ(frame.type, c.type);
    EXPECT_EQ(frame.payload, Bytes(c.length, 7));
  }
}

TEST(ReadFrame, StreamErrorsPropagateUnchanged) {
  const Bytes full = encode(Frame{64, 0, {1, 2, 3, 4, 5, 6, 7, 8}});
  struct Case {
    const char* name;
    std::size_t available;
  };
  // End of stream before anything, inside the header and inside the payload.
  const Case cases[] = {{"empty", 0}, {"half header", 4}, {"half payload", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BufferStream source(Bytes(full.begin(), full.begin() + static_cast<long>(c.available)));
    try {
      readFrame(source.reader(), 262144);
      ADD_FAILURE() << "no error";
    } catch (const WireError&) {
      // Reaching this handler would mean readFrame replaced the stream's error with its own.
      ADD_FAILURE() << "stream error replaced";
    } catch (const std::runtime_error& e) {
      // The exact message proves that the exception is the one the stream threw.
      EXPECT_STREQ(e.what(), "Peer disconnected");
    }
  }
}

}  // namespace
}  // namespace lumaro::remote::wire
