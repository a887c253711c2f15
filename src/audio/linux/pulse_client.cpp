/*
 * Wraps one libpulse stream on a threaded main loop, either recording the default sink's monitor
 * (Loopback) or playing to the default sink. The constructor connects the context and then the
 * stream, waiting on the loop until each is ready. A built object is therefore live but corked
 * until start(); on any failure the constructor releases what exists and throws. Public methods
 * take the loop lock and report errors through fail(), which throws "<step> failed (<PulseAudio
 * text>)". The default sink name read at construction is what checkDefaultOutput compares against.
 */
#include "audio/linux/pulse_client.h"

#include <cstring>
#include <stdexcept>

namespace lumaro::remote::platform::audio {

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBytesPerFrame = 4;
// 480 frames of 4 bytes, 1920 bytes in all, is 10 ms at 48 kHz.
constexpr std::uint32_t kCaptureFragmentBytes = 480 * kBytesPerFrame;  // 10 ms

// Holds the main loop's lock for one scope; every libpulse call outside the loop's own
// callbacks needs it.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Used as the state and operation callback. It only wakes pa_threaded_mainloop_wait, and the
// waiter then rereads the state itself.
void signalLoop(void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Filled by the server-info callback on the loop thread while readDefaultSink waits. answered
// stays false when the server returns no info.
struct ServerInfoRequest {
  pa_threaded_mainloop* loop = nullptr;
  bool answered = false;
  std::string defaultSink;
};

}  // namespace

PulseClient::PulseClient(Direction direction, std::uint32_t playbackFrames)
    : direction_(direction) {
  try {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) fail("Initialize audio COM", PA_ERR_INTERNAL);
    if (pa_threaded_mainloop_start(loop_) < 0) fail("Initialize audio COM", PA_ERR_INTERNAL);

    LoopLock lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Lumaro Remote audio");
    if (context_ == nullptr) fail("Create audio enumerator", PA_ERR_INTERNAL);
    pa_context_set_state_callback(
        context_, [](pa_context*, void* loop) { signalLoop(loop); }, loop_);
    // With PA_CONTEXT_NOAUTOSPAWN, a missing server fails here instead of being started.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      fail("Create audio enumerator", pa_context_errno(context_));
    }
    // pa_threaded_mainloop_wait releases the lock while it sleeps, so the state callback can run
    // and signal. A state that is no longer good ends the wait with the context's error.
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) fail("Create audio enumerator", pa_context_errno(context_));
      pa_threaded_mainloop_wait(loop_);
    }

    defaultSink_ = readDefaultSink("Get default audio output");

    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    stream_ = pa_stream_new(
        context_,
        direction_ == Direction::Loopback ? "system audio capture" : "remote audio playback", &spec,
        &map);
    if (stream_ == nullptr) fail("Activate WASAPI", pa_context_errno(context_));
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* loop) { signalLoop(loop); }, loop_);

    // Low latency: the server sizes its own buffers from these (ADJUST_LATENCY), so
    // capture arrives in 10 ms fragments instead of seconds, and playback keeps at
    // most what the session asked for queued (40 ms by default: enough to ride out a
    // late playback turn, little enough to keep the added delay small).
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // For example, 1920 playback frames (40 ms) give a tlength of 7680 bytes.
    attr.tlength = playbackFrames * kBytesPerFrame;
    attr.fragsize = kCaptureFragmentBytes;
    // A corked stream moves no audio until start() uncorks it.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    const int connected =
        direction_ == Direction::Loopback
            ? pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attr, flags)
            : pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr);
    const char* initStep = "Initialize WASAPI 48kHz stereo PCM16 with engine conversion";
    if (connected < 0) fail(initStep, pa_context_errno(context_));
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) fail(initStep, pa_context_errno(context_));
      pa_threaded_mainloop_wait(loop_);
    }

    const pa_buffer_attr* actual = pa_stream_get_buffer_attr(stream_);
    if (actual == nullptr) fail("WASAPI buffer size", pa_context_errno(context_));
    // Uses the size the server actually granted, in frames; a granted fragsize of 1920 bytes gives
    // 480 frames.
    bufferFrames_ =
        (direction_ == Direction::Loopback ? actual->fragsize : actual->tlength) / kBytesPerFrame;
  } catch (...) {
    // LoopLock was destroyed as the exception left the try block, so release() runs with the loop
    // unlocked.
    release();
    throw;
  }
}

PulseClient::~PulseClient() { release(); }

void PulseClient::release() {
  // loop_ is cleared at the end, so later calls do nothing, and a loop that was never created also
  // stops here.
  if (loop_ == nullptr) return;
  // Stop the loop thread first, so no callback runs while the objects go away.
  pa_threaded_mainloop_stop(loop_);
  if (stream_ != nullptr) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

void PulseClient::fail(const char* step, int error) {
  // For example, the step "Create audio enumerator" with a refused connection gives "Create audio
  // enumerator failed (Connection refused)".
  const char* text = pa_strerror(error);
  throw std::runtime_error(std::string(step) + " failed (" +
                           (text != nullptr ? text : "PulseAudio error") + ")");
}

// Needs the loop locked, and the operation's callback must signal the loop, or this waits forever.
// A null operation fails at once; any final state other than DONE fails after the operation is
// released.
void PulseClient::waitFor(pa_operation* operation, const char* step) {
  if (operation == nullptr) fail(step, pa_context_errno(context_));
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(loop_);
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  if (!done) fail(step, pa_context_errno(context_));
}

// Called with the loop locked.
std::string PulseClient::readDefaultSink(const char* step) {
  // Runs under the caller's loop lock. The callback fills request on the loop thread before
  // signalling, so request is read only after waitFor returns.
  ServerInfoRequest request;
  request.loop = loop_;
  pa_operation* operation = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* user) {
        auto* r = static_cast<ServerInfoRequest*>(user);
        r->answered = info != nullptr;
        if (info != nullptr && info->default_sink_name != nullptr) {
          r->defaultSink = info->default_sink_name;
        }
        pa_threaded_mainloop_signal(r->loop, 0);
      },
      &request);
  waitFor(operation, step);
  // A server without any sink has no default output to capture or play.
  if (!request.answered || request.defaultSink.empty()) fail(step, PA_ERR_NOENTITY);
  return request.defaultSink;
}

void PulseClient::start() {
  LoopLock lock(loop_);
  // A cork value of 0 uncorks the stream; the call returns once the server confirms.
  waitFor(pa_stream_cork(
              stream_, 0, [](pa_stream*, int, void* loop) { signalLoop(loop); }, loop_),
          "Start WASAPI");
}

void PulseClient::checkDefaultOutput() {
  LoopLock lock(loop_);
  // "Audio output removed" is the step when the server info cannot be read or names no sink; a
  // different sink name raises the reconnect text instead.
  const std::string current = readDefaultSink("Audio output removed");
  if (current != defaultSink_) {
    throw std::runtime_error("Default audio output changed; reconnect audio");
  }
}

std::size_t PulseClient::readableBytes() {
  LoopLock lock(loop_);
  const std::size_t bytes = pa_stream_readable_size(stream_);
  if (bytes == static_cast<std::size_t>(-1))
    fail("Read loopback packet size", pa_context_errno(context_));
  return bytes;
}

PulseClient::Fragment PulseClient::peek() {
  LoopLock lock(loop_);
  Fragment fragment;
  // By libpulse's rules, 0 bytes means nothing is readable, and null data with nonzero bytes is a
  // hole; every nonzero fragment must be released with drop() before the next peek.
  if (pa_stream_peek(stream_, &fragment.data, &fragment.bytes) < 0) {
    fail("Read loopback PCM", pa_context_errno(context_));
  }
  return fragment;
}

void PulseClient::drop() {
  LoopLock lock(loop_);
  if (pa_stream_drop(stream_) < 0) fail("Read loopback PCM", pa_context_errno(context_));
}

std::size_t PulseClient::writableFrames() {
  LoopLock lock(loop_);
  const std::size_t bytes = pa_stream_writable_size(stream_);
  if (bytes == static_cast<std::size_t>(-1))
    fail("Audio playback padding", pa_context_errno(context_));
  return bytes / kBytesPerFrame;
}

std::span<std::uint8_t> PulseClient::beginWrite(std::size_t bytes) {
  LoopLock lock(loop_);
  void* data = nullptr;
  std::size_t granted = bytes;
  if (pa_stream_begin_write(stream_, &data, &granted) < 0 || data == nullptr) {
    fail("Get audio render buffer", pa_context_errno(context_));
  }
  // Clamps to the request and rounds down to whole frames, so a grant of 1003 bytes for 2000
  // requested gives 1000. Zeroing makes any part the caller leaves unwritten play as silence.
  granted = std::min(granted, bytes) / kBytesPerFrame * kBytesPerFrame;
  std::memset(data, 0, granted);
  return {static_cast<std::uint8_t*>(data), granted};
}

void PulseClient::commitWrite(std::span<std::uint8_t> buffer) {
  LoopLock lock(loop_);
  // An empty span hands the begun buffer back unused.
  if (buffer.empty()) {
    pa_stream_cancel_write(stream_);
    return;
  }
  if (pa_stream_write(stream_, buffer.data(), buffer.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
    fail("Submit audio playback", pa_context_errno(context_));
  }
}

}  // namespace lumaro::remote::platform::audio
