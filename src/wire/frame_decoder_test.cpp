/*
 * Checks that FrameDecoder yields the same frames however an encoded stream is cut into reads. It
 * also checks that bad headers are rejected with the right message while frames decoded before
 * them are kept, and that buffered and reserved memory stay within one largest frame. Streams come
 * from encode applied to sampleFrames, or from rawFrameHeader for headers the encoder would not
 * produce. Going by how the cases read their bytes back, rawFrameHeader takes the length, version,
 * type and reserved field in that order.
 */
#include "wire/frame_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "wire/frame_codec.h"
#include "wire/raw_frame_header.h"

namespace lumaro::remote::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Built once and shared: types 1, 64, 39 and 34 with 7, 0, 8 and 300 payload bytes, so the stream
// covers an empty payload and one long enough to span many small reads.
const std::vector<Frame>& sampleFrames() {
  static const std::vector<Frame> frames = {
      {1, 0, Bytes{'{', '"', 'a', '"', ':', '1', '}'}},
      {64, 0, Bytes{}},
      {39, 0, Bytes{0, 0, 7, 128, 0, 0, 4, 56}},
      {34, 0, Bytes(300, 0x11)},
  };
  return frames;
}

// Concatenates the encodings in order, so decoding the result must give back sampleFrames exactly.
Bytes sampleStream() {
  Bytes out;
  for (const auto& frame : sampleFrames()) {
    const Bytes encoded = encode(frame);
    out.insert(out.end(), encoded.begin(), encoded.end());
  }
  return out;
}

// Pushes `stream` in chunks of `chunk` bytes and collects everything.
std::vector<Frame> decodeInChunks(FrameDecoder& decoder, const Bytes& stream, std::size_t chunk) {
  std::vector<Frame> all;
  for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
    std::vector<Frame> frames;
    std::string error;
    const std::size_t n = std::min(chunk, stream.size() - pos);
    const int result = decoder.push(std::span(stream).subspan(pos, n), frames, error);
    EXPECT_NE(result, FrameDecoder::kProtocolError) << error;
    // Each chunk gets a fresh list, so the result must be kFrames exactly when this push appended
    // something.
    EXPECT_EQ(result == FrameDecoder::kFrames, !frames.empty());
    for (auto& frame : frames) all.push_back(std::move(frame));
  }
  return all;
}

TEST(FrameDecoder, OneMessageInOneRead) {
  FrameDecoder decoder;
  std::vector<Frame> frames;
  std::string error;
  const Bytes stream = encode(sampleFrames()[0]);
  EXPECT_EQ(decoder.push(stream, frames, error), FrameDecoder::kFrames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], sampleFrames()[0]);
  EXPECT_EQ(decoder.bufferedBytes(), 0u);
}

TEST(FrameDecoder, AllFramesOfOneReadInOneCall) {
  FrameDecoder decoder;
  std::vector<Frame> frames;
  std::string error;
  EXPECT_EQ(decoder.push(sampleStream(), frames, error), FrameDecoder::kFrames);
  EXPECT_EQ(frames, sampleFrames());
}

TEST(FrameDecoder, SplitAtEveryByteGivesTheSameFrames) {
  const Bytes stream = sampleStream();
  // Split 0 and split stream.size() each make one of the two pushes empty, which must do no harm.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    FrameDecoder decoder;
    std::vector<Frame> frames;
    std::string error;
    decoder.push(std::span(stream).first(split), frames, error);
    // The second push appends to the same list, so frames from both calls accumulate in stream
    // order.
    decoder.push(std::span(stream).subspan(split), frames, error);
    EXPECT_EQ(frames, sampleFrames());
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
  }
}

TEST(FrameDecoder, AnyChunkSizeGivesTheSameFrames) {
  const Bytes stream = sampleStream();
  // Chunk 1 forces the byte-by-byte header path everywhere. The other sizes mix cut headers, cut
  // payloads and several frames per read, and 333 exceeds every frame's payload.
  for (std::size_t chunk : {1u, 2u, 3u, 7u, 8u, 9u, 15u, 64u, 333u}) {
    SCOPED_TRACE(chunk);
    FrameDecoder decoder;
    EXPECT_EQ(decodeInChunks(decoder, stream, chunk), sampleFrames());
  }
}

TEST(FrameDecoder, NothingUntilTheFrameIsCompleteAndKeepsTheTailAtEndOfStream) {
  FrameDecoder decoder;
  const Bytes stream = encode(sampleFrames()[3]);
  std::vector<Frame> frames;
  std::string error;
  // Five bytes cannot complete the header, so nothing is checked or emitted yet.
  EXPECT_EQ(decoder.push(std::span(stream).first(5), frames, error), FrameDecoder::kNothing);
  EXPECT_EQ(decoder.push(std::span(stream).subspan(5, 100), frames, error), FrameDecoder::kNothing);
  EXPECT_TRUE(frames.empty());
  // 105 is every byte pushed so far: the whole header plus the payload bytes after it, since
  // bufferedBytes counts both.
  EXPECT_EQ(decoder.bufferedBytes(), 105u);
  // An empty push leaves the partial frame untouched; the decoder has no end-of-stream step, so a
  // truncated tail simply stays buffered.
  EXPECT_EQ(decoder.push({}, frames, error), FrameDecoder::kNothing);
}

TEST(FrameDecoder, HeaderFaults) {
  struct Case {
    const char* name;
    Bytes header;
    const char* error;  // nullptr: accepted
  };
  // Each case follows one good frame, so a fault must not lose what was already decoded. FrameSize
  // at 8 and Ping at 0 sit within their limits, while 9, 8388609 and 262145 are each one past
  // them. Version 2 with type 7 shows that the version check comes first.
  const Case cases[] = {
      {"version 2", rawFrameHeader(0, 2, 64, 0), "unsupported protocol version"},
      {"version 2 and type 7", rawFrameHeader(0, 2, 7, 0), "unsupported protocol version"},
      {"type 7", rawFrameHeader(0, 1, 7, 0), "unknown message type"},
      {"type 255", rawFrameHeader(0, 1, 255, 0), "unknown message type"},
      {"FrameSize of 9", rawFrameHeader(9, 1, 39, 0), "payload exceeds message limit"},
      {"VideoFrame above 8 MiB", rawFrameHeader(8388609, 1, 34, 0),
       "payload exceeds message limit"},
      {"Ping above 256 KiB", rawFrameHeader(262145, 1, 64, 0), "payload exceeds message limit"},
      {"FrameSize of 8", rawFrameHeader(8, 1, 39, 0), nullptr},
      {"empty Ping", rawFrameHeader(0, 1, 64, 0), nullptr},
      {"reserved 00 01", rawFrameHeader(0, 1, 64, 1), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads the big-endian length from header bytes 0 to 3; for example, rawFrameHeader(9, 1, 39,
    // 0) gives 9.
    const std::uint32_t length = (std::uint32_t{c.header[0]} << 24) |
                                 (std::uint32_t{c.header[1]} << 16) |
                                 (std::uint32_t{c.header[2]} << 8) | c.header[3];
    const Bytes stream =
        concat({encode(sampleFrames()[0]), c.header, Bytes(c.error ? 3 : length, 0x42)});
    FrameDecoder decoder;
    std::vector<Frame> frames;
    std::string error;
    const int result = decoder.push(stream, frames, error);
    if (c.error != nullptr) {
      EXPECT_EQ(result, FrameDecoder::kProtocolError);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(decoder.bufferedBytes(), 0u);
      // The frame before the fault stays in the list.
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0], sampleFrames()[0]);
    } else {
      EXPECT_EQ(result, FrameDecoder::kFrames);
      ASSERT_EQ(frames.size(), 2u);
      EXPECT_EQ(frames[1].type, c.header[5]);
      // The reserved field is big-endian in bytes 6 and 7, so a reserved value of 1 reads back as
      // 1.
      EXPECT_EQ(frames[1].reserved, (c.header[6] << 8) | c.header[7]);
      EXPECT_EQ(frames[1].payload, Bytes(length, 0x42));
    }
  }
}

TEST(FrameDecoder, AFaultInAHeaderSplitAcrossReadsIsSeenWhenTheHeaderCompletes) {
  FrameDecoder decoder;
  const Bytes bad = rawFrameHeader(0, 1, 7, 0);
  std::vector<Frame> frames;
  std::string error;
  // The type byte is not among the first five, and no check runs until the header is whole, so
  // this returns kNothing.
  EXPECT_EQ(decoder.push(std::span(bad).first(5), frames, error), FrameDecoder::kNothing);
  EXPECT_EQ(decoder.push(std::span(bad).subspan(5), frames, error), FrameDecoder::kProtocolError);
  EXPECT_EQ(error, "unknown message type");
  // The fault discards the completed header, leaving nothing buffered.
  EXPECT_EQ(decoder.bufferedBytes(), 0u);
}

TEST(FrameDecoder, LargestFramesDecodeWhateverTheReadSize) {
  // Two largest VideoFrames back to back, read in socket-sized chunks that straddle the
  // boundary between them, and in one read larger than a frame: a valid stream never
  // fails and the decoder never needs more than one frame of memory.
  const Frame big{34, 0, Bytes(kVideoFramePayloadLimit, 0x33)};
  const Frame small{34, 0, Bytes{1, 2, 3}};
  const Bytes stream = concat({encode(big), encode(big), encode(small)});
  // Reads of 65541 bytes do not line up with frame ends, so they straddle boundaries; a read of
  // stream.size() delivers all three frames in one push.
  for (const std::size_t chunk : {std::size_t{65536 + 5}, stream.size()}) {
    SCOPED_TRACE(chunk);
    FrameDecoder decoder;
    std::vector<Frame> all;
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
      std::vector<Frame> frames;
      std::string error;
      const std::size_t n = std::min(chunk, stream.size() - pos);
      ASSERT_NE(decoder.push(std::span(stream).subspan(pos, n), frames, error),
                FrameDecoder::kProtocolError)
          << error;
      EXPECT_LE(decoder.bufferedBytes(), kMaxFrameBytes);
      // Bounds capacity as well as live bytes, so the payload reserve must never exceed the
      // announced length.
      EXPECT_LE(decoder.reservedBytes(), kMaxFrameBytes);
      for (auto& frame : frames) all.push_back(std::move(frame));
    }
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], big);
    EXPECT_EQ(all[1], big);
    EXPECT_EQ(all[2], small);
  }
}

TEST(FrameDecoder, HostileStreamNeverHoldsMoreThanOneLargestFrame) {
  // Headers announcing the largest payload, each followed by all but one byte, fed in
  // several chunk sizes; then the stream turns to garbage.
  for (std::size_t chunk : {std::size_t{1} << 20, kMaxFrameBytes, kMaxFrameBytes + 1}) {
    SCOPED_TRACE(chunk);
    // A header announcing the largest VideoFrame payload, followed by one byte less than that, so
    // the frame never completes in this loop.
    const Bytes partial = concat(
        {rawFrameHeader(kVideoFramePayloadLimit, 1, 34, 0), Bytes(kVideoFramePayloadLimit - 1, 0)});
    FrameDecoder decoder;
    std::vector<Frame> frames;
    std::string error;
    for (std::size_t pos = 0; pos < partial.size(); pos += chunk) {
      const std::size_t n = std::min(chunk, partial.size() - pos);
      EXPECT_EQ(decoder.push(std::span(partial).subspan(pos, n), frames, error),
                FrameDecoder::kNothing);
      EXPECT_LE(decoder.bufferedBytes(), kMaxFrameBytes);
      EXPECT_LE(decoder.reservedBytes(), kMaxFrameBytes);
    }
    // All but one byte held, so kMaxFrameBytes equals the header plus the largest payload.
    EXPECT_EQ(decoder.bufferedBytes(), kMaxFrameBytes - 1);
    // The missing byte completes the frame; the header after it is garbage.
    const Bytes rest = concat({Bytes{0}, rawFrameHeader(0xFFFFFFFF, 1, 34, 0)});
    // Byte 0 completes the frame, then the 0xFFFFFFFF length fails the limit check within the same
    // push.
    EXPECT_EQ(decoder.push(rest, frames, error), FrameDecoder::kProtocolError);
    EXPECT_EQ(error, "payload exceeds message limit");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload.size(), kVideoFramePayloadLimit);
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
    // After the fault, reset leaves a payload with no capacity, so only the fixed header array
    // counts.
    EXPECT_EQ(decoder.reservedBytes(), kFrameHeaderSize);
  }
}

TEST(FrameDecoder, DecodesAgainAfterAFault) {
  FrameDecoder decoder;
  std::vector<Frame> frames;
  std::string error;
  EXPECT_EQ(decoder.push(rawFrameHeader(0, 2, 64, 0), frames, error), FrameDecoder::kProtocolError);
  // Cleared first so the check below shows that a successful push does not write errorText.
  error.clear();
  EXPECT_EQ(decoder.push(sampleStream(), frames, error), FrameDecoder::kFrames);
  EXPECT_EQ(frames, sampleFrames());
  EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace lumaro::remote::wire
