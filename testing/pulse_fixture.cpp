/*
 * Runs a private PulseAudio daemon from a mkdtemp folder with its own startup script, points
 * PULSE_SERVER at it, and polls "pactl info" until it answers. The destructor restores the
 * variable, kills the daemon and deletes the folder. Playback and recording use the simple API
 * with 20 ms buffers. A recording reads blocks on a jthread into a vector guarded by a mutex until
 * stop(). The free functions make sine tones and measure PCM: the share of one frequency
 * (Goertzel), the trimming of silent edges, and the peak level.
 */
#include "testing/pulse_fixture.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lumaro::remote::testing {

namespace {

// This bounds the whole polling loop; a single pactl call inside it may still wait up to 5 s.
constexpr auto kStartDeadline = std::chrono::seconds(10);
// S16LE stereo at 48 kHz is 4 bytes per frame, 192 bytes per millisecond; the buffer sizes and
// tone helpers below assume this.
const pa_sample_spec kSpec{PA_SAMPLE_S16LE, 48000, 2};

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  // With no PATH this falls back to /usr/bin:/bin. Empty entries are skipped below rather than
  // read as the current folder.
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::error_code ec;
    // Only checks that the name exists, not that it can be executed.
    if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / program, ec)) {
      return true;
    }
  }
  return false;
}

struct SimpleDeleter {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleDeleter>;

SimplePtr openSimple(const std::string& server, pa_stream_direction_t direction,
                     const std::string& device) {
  // 20 ms fragments: the default would deliver a recording in 2 s chunks.
  pa_buffer_attr attr;
  // -1, the largest uint32, leaves a field to the server.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // 48 frames per ms × 4 bytes × 20 ms = 3840 bytes; tlength applies to playback and fragsize to
  // recording.
  attr.tlength = 48 * 4 * 20;
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = 48 * 4 * 20;
  int error = 0;
  pa_simple* s = pa_simple_new(server.c_str(), "lumaro test", direction, device.c_str(),
                               direction == PA_STREAM_PLAYBACK ? "tone" : "recording", &kSpec,
                               nullptr, &attr, &error);
  if (s == nullptr) {
    throw std::runtime_error("pa_simple_new " + device + ": " + pa_strerror(error));
  }
  return SimplePtr(s);
}

class SimpleRecording final : public PulseFixture::Recording {
 public:
  SimpleRecording(const std::string& server, const std::string& source)
      : stream_(openSimple(server, PA_STREAM_RECORD, source)),
        thread_([this](std::stop_token stop) {
          // 480 frames × 2 channels is 10 ms. pa_simple_read counts bytes, hence block.size() * 2
          // = 1920.
          std::vector<std::int16_t> block(480 * 2);
          while (!stop.stop_requested()) {
            int error = 0;
            // The read blocks until the block is full, so a stop request is only seen between
            // blocks.
            if (pa_simple_read(stream_.get(), block.data(), block.size() * 2, &error) < 0) {
              // failed_ is atomic because the constructor and stop() read it from other threads.
              failed_ = true;
              return;
            }
            // The lock covers only the append; the constructor's wait loop takes the same mutex.
            std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), block.begin(), block.end());
          }
        }) {
    // An idle null sink renders in blocks of up to 2 s until a client asks for less,
    // so the first audio can take that long; the recording counts as running once it
    // delivers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Leaves the loop once the first block has arrived. It throws after 5 s, or at once if the
    // reader has failed.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!samples_.empty()) break;
      }
      if (std::chrono::steady_clock::now() > deadline || failed_) {
        throw std::runtime_error("recording delivered nothing");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Assigning an empty jthread requests stop and joins the reader, so it no longer uses stream_.
  ~SimpleRecording() override { thread_ = {}; }

  std::vector<std::int16_t> stop() override {
    thread_.request_stop();
    thread_.join();
    if (failed_) throw std::runtime_error("recording failed");
    // Read without the lock: the reader thread has been joined.
    return samples_;
  }

 private:
  SimplePtr stream_;
  std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::atomic<bool> failed_{false};
  std::jthread thread_;
};

}  // namespace

// Both are needed: the daemon, and pactl for the readiness check and for control.
bool PulseFixture::available() { return onPath("pulseaudio") && onPath("pactl"); }

PulseFixture::PulseFixture() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumaro-pulse-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, hence the mutable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  for (const char* sub : {"home", "runtime", "state"}) {
    std::filesystem::create_directories(directory_ / sub);
  }
  const std::string socket = (directory_ / "native").string();
  server_ = "unix:" + socket;
  {
    // The scope closes and flushes the file before the daemon reads it.
    std::ofstream script(directory_ / "server.pa");
    script << "load-module module-native-protocol-unix socket=" << socket << " auth-anonymous=1\n"
           << "load-module module-null-sink sink_name=" << kSink
           << " rate=48000 channels=2 sink_properties=device.description=" << kSink << "\n"
           << "set-default-sink " << kSink << "\n";
  }
  // Private home, runtime and state folders, so the server never touches the user's
  // configuration or /run/user; -n skips the default script (no ALSA, udev, D-Bus).
  const std::string d = directory_.string();
  // Going through env sets these variables in the child only, not in the test process.
  daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "env", "HOME=" + d + "/home", "XDG_RUNTIME_DIR=" + d + "/runtime",
      "XDG_CONFIG_HOME=" + d + "/home/.config", "PULSE_RUNTIME_PATH=" + d + "/runtime",
      "PULSE_STATE_PATH=" + d + "/state", "pulseaudio", "-n", "-F", d + "/server.pa",
      "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no",
      "--high-priority=no", "--disallow-exit", "--log-target=file:" + d + "/server.log"});

  // Saved before it is overwritten. An empty optional makes the destructor unset the variable
  // instead.
  if (const char* current = std::getenv("PULSE_SERVER")) previousServer_ = current;
  ::setenv("PULSE_SERVER", server_.c_str(), 1);

  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  for (;;) {
    // pactl info exits with 0 only once the daemon accepts clients on the socket.
    ChildProcess info({"pactl", "--server=" + server_, "info"});
    const auto status = info.waitExit(std::chrono::seconds(5));
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) break;
    // A status from daemon_->waitExit(0) means the daemon has already exited, so the loop gives up
    // early and reports its log.
    if (std::chrono::steady_clock::now() > deadline ||
        daemon_->waitExit(std::chrono::milliseconds(0))) {
      std::ifstream log(directory_ / "server.log");
      std::stringstream text;
      text << log.rdbuf();
      throw std::runtime_error("PulseAudio did not start: " + text.str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PulseFixture::~PulseFixture() {
  if (previousServer_) {
    ::setenv("PULSE_SERVER", previousServer_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  daemon_.reset();  // kills and reaps the server
  std::error_code ec;
  std::filesystem::remove_all(directory_, ec);
}

void PulseFixture::pactl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"pactl", "--server=" + server_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildProcess child(argv);
  // A time-out gives no status and counts as a failure, like a non-zero exit.
  const auto status = child.waitExit(std::chrono::seconds(10));
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    throw std::runtime_error("pactl failed: " + child.output());
  }
}

void PulseFixture::addSinkAsDefault(const std::string& name) {
  // The new sink uses the same rate and channel count as the default sink.
  pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000", "channels=2"});
  pactl({"set-default-sink", name});
}

void PulseFixture::play(std::span<const std::int16_t> pcm, const std::string& sink) {
  SimplePtr stream = openSimple(server_, PA_STREAM_PLAYBACK, sink);
  int error = 0;
  // Write returns once the data is buffered and drain once it has played, so play() returns only
  // after the audio has reached the sink.
  if (pa_simple_write(stream.get(), pcm.data(), pcm.size_bytes(), &error) < 0 ||
      pa_simple_drain(stream.get(), &error) < 0) {
    throw std::runtime_error(std::string("playing failed: ") + pa_strerror(error));
  }
}

std::unique_ptr<PulseFixture::Recording> PulseFixture::record(const std::string& source) {
  // The SimpleRecording constructor waits for the first audio, so the recording is already running
  // when this returns.
  return std::make_unique<SimpleRecording>(server_, source);
}

std::vector<std::int16_t> stereoTone(double hz, double amplitude,
                                     std::chrono::milliseconds length) {
  // 48 frames per millisecond: 1000 ms gives 48000 frames, that is 96000 samples.
  const std::size_t frames = static_cast<std::size_t>(length.count()) * 48;
  std::vector<std::int16_t> pcm(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double v =
        amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 48000.0);
    pcm[i * 2] = pcm[i * 2 + 1] = static_cast<std::int16_t>(std::lround(v));
  }
  return pcm;
}

double toneShare(std::span<const std::int16_t> stereo, double hz) {
  // Goertzel over 50 ms windows: narrow enough to tell 440 Hz from 1 kHz, short
  // enough that a phase jump where the path dropped stale audio costs one window only.
  constexpr std::size_t kWindow = 2400;
  // At 1000 Hz: 2·cos(2π/48) ≈ 1.983.
  const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / 48000.0);
  const std::size_t frames = stereo.size() / 2;
  double tonePower = 0;
  double energy = 0;
  // Only whole windows count, for energy too: 120 ms is 5760 frames, two windows, and the last 960
  // frames are left out.
  for (std::size_t start = 0; start + kWindow <= frames; start += kWindow) {
    double s1 = 0, s2 = 0;
    for (std::size_t i = start; i < start + kWindow; ++i) {
      // Left channel only: even indexes of the interleaved data.
      const double x = stereo[i * 2];
      energy += x * x;
      const double s0 = x + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // A sine of amplitude A gives power (A·N/2)² over N samples and energy A²·N/2.
    tonePower += (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (kWindow / 2.0);
  }
  // Silence and input shorter than one window (2400 frames) both end with zero energy.
  return energy == 0 ? 0 : tonePower / energy;
}

std::span<const std::int16_t> audiblePart(std::span<const std::int16_t> stereo) {
  std::size_t first = stereo.size() / 2;
  std::size_t last = 0;
  for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
    // A frame counts as audible when either channel is non-zero.
    if (stereo[i * 2] != 0 || stereo[i * 2 + 1] != 0) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first > last) return {};
  // Audible frames 10 to 19 give subspan(20, 20).
  return stereo.subspan(first * 2, (last - first + 1) * 2);
}

int peakLevel(std::span<const std::int16_t> pcm) {
  int peak = 0;
  // Taken in int so that -32768 gives 32768, which does not fit int16_t.
  for (const std::int16_t s : pcm) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

}  // namespace lumaro::remote::testing
