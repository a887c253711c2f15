#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace lumaro::remote {

// The Viewer window's FrameSize timer: the Host learns the client size 150 ms after
// the last of a burst of size changes, once per settled size, and again for every new
// stream. The window polls it on each turn of its event loop with the current time
// (steady-clock nanoseconds, injected so tests need no sleeps). UI thread only.
class FrameSizeDebounce {
 public:
  static constexpr std::int64_t kDelayNs = 150'000'000;
  static constexpr std::uint32_t kMaxSide = 16384;  // the FrameSize range is 2..16384

  // (width, height, streamSerial) -> whether the service queued the FrameSize.
  using Sender = std::function<bool(std::uint32_t, std::uint32_t, std::uint64_t)>;

  // The stream now shown (0: none). A different value stops the timer, forgets the last
  // size sent and, for a stream, schedules a FrameSize, so a new session hears the size
  // even when the previous one already had it.
  void setStream(std::uint64_t streamSerial, std::int64_t nowNs, bool minimized);
  std::uint64_t streamSerial() const { return streamSerial_; }

  // A size change (or a new stream): (re)starts the 150 ms wait; nothing without a stream
  // or while minimised.
  void schedule(std::int64_t nowNs, bool minimized);
  // Stops a pending FrameSize (minimising).
  void cancel() { running_ = false; }
  // The window went away or was closed: no stream, nothing pending.
  void endStream();

  // The timer's turn. Once the wait is over it stops, and with a stream shown, the window
  // not minimised and a client size of 2..16384 on both sides that differs from the last
  // one accepted, calls send; an accepted size is remembered, a refused one is not, so
  // the next change or stream tries again. clientSize is empty when it cannot be read.
  void poll(std::int64_t nowNs, bool minimized, std::optional<std::pair<int, int>> clientSize,
            const Sender& send);

  bool pending() const { return running_; }
  std::pair<std::uint32_t, std::uint32_t> lastFrameSize() const { return lastFrameSize_; }

 private:
  std::uint64_t streamSerial_ = 0;
  std::pair<std::uint32_t, std::uint32_t> lastFrameSize_{0, 0};
  std::int64_t deadlineNs_ = 0;
  bool running_ = false;
};

}  // namespace lumaro::remote
