#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testing/child_process.h"

namespace lumaro::remote::testing {

// A private PulseAudio server for integration tests, in its own runtime directory,
// with only the native protocol on its own socket and one null sink, "vsink", as
// the default output; the sink's monitor records what is played into it. While the
// fixture lives, $PULSE_SERVER names it (the previous value is restored afterwards),
// so code under test that connects to "the" server gets this one. The destructor
// kills the server and removes its directory. Running as root is fine: the server
// runs in per-user mode with its home and state under the runtime directory.
class PulseFixture {
 public:
  static constexpr const char* kSink = "vsink";

  // True when the pulseaudio binary is on PATH; tests skip with a message otherwise.
  static bool available();

  // Throws std::runtime_error when the server does not answer within 10 s.
  PulseFixture();
  ~PulseFixture();
  PulseFixture(const PulseFixture&) = delete;
  PulseFixture& operator=(const PulseFixture&) = delete;

  // "unix:<socket path>"
  const std::string& server() const { return server_; }

  // Runs pactl against this server with the given arguments; throws on failure.
  void pactl(const std::vector<std::string>& arguments);
  // Adds another null sink and makes it the default output.
  void addSinkAsDefault(const std::string& name);

  // Plays interleaved 48 kHz S16LE stereo into a sink and waits until it was played.
  void play(std::span<const std::int16_t> pcm, const std::string& sink = kSink);

  // A recording of a source (by default the sink's monitor) on its own connection,
  // running once record() returns (it waits up to 5 s for the first audio) until
  // stop(), which returns everything recorded, or destruction.
  class Recording {
   public:
    virtual ~Recording() = default;
    virtual std::vector<std::int16_t> stop() = 0;
  };
  std::unique_ptr<Recording> record(const std::string& source = std::string(kSink) + ".monitor");

 private:
  std::filesystem::path directory_;
  std::string server_;
  std::unique_ptr<ChildProcess> daemon_;
  std::optional<std::string> previousServer_;
};

// A 48 kHz stereo sine of the given frequency, amplitude (0..1) and length.
std::vector<std::int16_t> stereoTone(double hz, double amplitude, std::chrono::milliseconds length);

// Relative power of one frequency in the left channel of interleaved stereo PCM
// (Goertzel over 50 ms windows): the fraction of the signal's energy at hz, from 0 to
// about 1; 0 for silence or less than one window.
double toneShare(std::span<const std::int16_t> stereo, double hz);

// The part of interleaved stereo PCM from its first to its last non-zero frame.
std::span<const std::int16_t> audiblePart(std::span<const std::int16_t> stereo);

// The largest absolute sample value.
int peakLevel(std::span<const std::int16_t> pcm);

}  // namespace lumaro::remote::testing
