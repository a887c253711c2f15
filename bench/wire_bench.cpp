// Wire codec benchmarks. Each figure comes with a reference measured in the same run:
// the incremental decoder against memcpy of the same chunks (the ceiling of any decoder
// that copies payloads out), the JSON reader against the UTF-8 validation it performs
// first (the floor of any strict reader).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "wire/audio_frame_packet.h"
#include "wire/frame_codec.h"
#include "wire/frame_decoder.h"
#include "wire/json_reader.h"
#include "wire/json_writer.h"
#include "wire/video_frame_packet.h"

namespace base = lumaro::remote::base;
namespace wire = lumaro::remote::wire;

namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& stream, wire::MessageType type, const Bytes& payload) {
  const Bytes frame = wire::encode(type, payload);
  stream.insert(stream.end(), frame.begin(), frame.end());
}

// About one second of a session as one receiver would see it if video, audio and control
// shared a stream: 60 video frames (a 180 KiB key frame, then 12-40 KiB deltas), 100
// audio packets of 10 ms, Pings and a cursor shape.
const Bytes& mixedStream() {
  static const Bytes stream = [] {
    Bytes out;
    std::uint64_t audioSequence = 1;
    for (std::uint64_t i = 0; i < 60; ++i) {
      const std::size_t size = i == 0 ? 180 * 1024 : 12 * 1024 + (i * 7919) % (28 * 1024);
      append(out, wire::MessageType::VideoFrame,
             wire::buildVideoFrame(i + 1, i * 16666666, i == 0, Bytes(size, 0x5A)));
      for (int k = 0; k < (i % 3 == 0 ? 2 : 1); ++k) {
        wire::AudioFramePacket audio;
        audio.sequence = audioSequence;
        audio.ptsNs = audioSequence * 10000000;
        ++audioSequence;
        audio.sampleRate = 48000;
        audio.channels = 2;
        audio.frames = 480;
        audio.samples.assign(480 * 4, 0x11);
        append(out, wire::MessageType::AudioFrame, wire::buildAudioFrame(audio));
      }
      if (i % 30 == 0) append(out, wire::MessageType::Ping, Bytes(8, 1));
      if (i == 10) append(out, wire::MessageType::CursorShape, Bytes(2048, 3));
    }
    return out;
  }();
  return stream;
}

void BM_FrameDecoderMixedStream(benchmark::State& state) {
  const Bytes& stream = mixedStream();
  const auto chunk = static_cast<std::size_t>(state.range(0));
  std::vector<wire::Frame> frames;
  std::string error;
  std::size_t count = 0;
  for (auto _ : state) {
    wire::FrameDecoder decoder;
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
      frames.clear();
      decoder.push(std::span(stream).subspan(pos, std::min(chunk, stream.size() - pos)), frames,
                   error);
      count += frames.size();
      benchmark::DoNotOptimize(frames.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameDecoderMixedStream)->Arg(1500)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(1 << 20);

// Reference: copy the same chunks once, as any decoder that hands payloads out as owned
// vectors must do at least once.
void BM_MemcpyMixedStreamReference(benchmark::State& state) {
  const Bytes& stream = mixedStream();
  const auto chunk = static_cast<std::size_t>(state.range(0));
  Bytes buffer(stream.size());
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
      const std::size_t n = std::min(chunk, stream.size() - pos);
      std::memcpy(buffer.data() + pos, stream.data() + pos, n);
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyMixedStreamReference)->Arg(1500)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(1 << 20);

// A ServerHello as a Host writes it: identity, video offer, audio offer.
const std::string& serverHello() {
  static const std::string document = [] {
    std::string doc = "{\"deviceId\":" + wire::jsonString("3f2c9a0e-1b7d-4c55-9e61-0a1b2c3d4e5f") +
                      ",\"name\":" + wire::jsonString("Caf\xC3\xA9 workstation \"north\"") +
                      ",\"capabilities\":3,\"videoCodecPreference\":\"h264\","
                      "\"videoTransport\":\"tcp\",\"plainVideoPort\":49152,"
                      "\"plainVideoToken\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\","
                      "\"frameSizeSupported\":true,\"audioEnabled\":true,\"audioPort\":49153,"
                      "\"audioToken\":\"HyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4/\","
                      "\"audioSampleRate\":48000,\"audioChannels\":2,\"audioFormat\":\"s16le\","
                      "\"display\":{\"widthPoints\":2560,\"heightPoints\":1440,"
                      "\"widthPixels\":3840,\"heightPixels\":2160,\"scale\":1.5}}";
    return doc;
  }();
  return document;
}

void BM_ParseServerHello(benchmark::State& state) {
  const std::string& document = serverHello();
  for (auto _ : state) {
    wire::JsonValue value = wire::parseJson(document);
    benchmark::DoNotOptimize(value.members.size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ParseServerHello);

void BM_ValidateServerHelloUtf8Reference(benchmark::State& state) {
  const std::string& document = serverHello();
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::isValidUtf8(document));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ValidateServerHelloUtf8Reference);

}  // namespace

BENCHMARK_MAIN();
