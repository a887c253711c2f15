#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lumaro::remote::platform::audio {

// One connection to the PulseAudio server (or PipeWire's pulse server) with one
// 48 kHz S16LE stereo stream: the default sink's monitor for loopback capture, or the
// default sink for playback. It remembers the server's default sink at opening, so a
// change of output can end the stream instead of playing somewhere the user no longer
// listens, and checkDefaultOutput compares against it. Owns
// the threaded main loop, context and stream; the destructor releases them in every
// state. Used by one thread; every failure raises std::runtime_error with the step
// text followed by " failed (" and PulseAudio's error text ")".
class PulseClient {
 public:
  enum class Direction { Loopback, Playback };

  static constexpr std::uint32_t kDefaultPlaybackFrames = 1920;  // 40 ms

  // Connects, opens the stream corked with low-latency buffer attributes (10 ms
  // fragments for capture, a playbackFrames buffer for playback) and reads the buffer
  // size the server granted.
  explicit PulseClient(Direction direction, std::uint32_t playbackFrames = kDefaultPlaybackFrames);
  ~PulseClient();
  PulseClient(const PulseClient&) = delete;
  PulseClient& operator=(const PulseClient&) = delete;

  // Uncorks the stream ("Start WASAPI").
  void start();

  // Raises "Default audio output changed; reconnect audio" when the server's default
  // sink is no longer the one at opening, or the step text when it cannot be read.
  void checkDefaultOutput();

  // Buffer size in frames after opening (fragment size for capture).
  std::uint32_t bufferFrames() const { return bufferFrames_; }
  const std::string& defaultSink() const { return defaultSink_; }

  // Capture: bytes ready to read ("Read loopback packet size").
  std::size_t readableBytes();
  // Capture: the next fragment; data is null for a hole (silence). Every successful
  // peek with bytes must be followed by drop().
  struct Fragment {
    const void* data = nullptr;
    std::size_t bytes = 0;
  };
  Fragment peek();
  void drop();

  // Playback: frames the server accepts now ("Audio playback padding").
  std::size_t writableFrames();
  // Playback: writes whole frames into the server's buffer ("Get audio render
  // buffer", "Submit audio playback"). fill is given the zero-filled buffer and
  // returns nothing; bytes written are always frames × 4.
  template <typename Fill>
  void write(std::size_t frames, Fill&& fill) {
    std::span<std::uint8_t> buffer = beginWrite(frames * 4);
    fill(buffer);
    commitWrite(buffer);
  }

 private:
  std::span<std::uint8_t> beginWrite(std::size_t bytes);
  void commitWrite(std::span<std::uint8_t> buffer);
  [[noreturn]] void fail(const char* step, int error);
  void waitFor(pa_operation* operation, const char* step);
  std::string readDefaultSink(const char* step);
  void release();

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  Direction direction_;
  std::string defaultSink_;
  std::uint32_t bufferFrames_ = 0;
};

}  // namespace lumaro::remote::platform::audio
