/*
 * Keeps the FrameSize timer's state between the window's calls. setStream and schedule arm a
 * deadline 150 ms ahead; once it passes, poll checks the size and calls the sender at most once
 * per arming.
 */
#include "window/frame_size_debounce.h"

namespace lumaro::remote {

void FrameSizeDebounce::setStream(std::uint64_t streamSerial, std::int64_t nowNs, bool minimized) {
  // The same serial again changes nothing, so re-announcing a stream sends no repeat.
  if (streamSerial == streamSerial_) return;
  running_ = false;
  streamSerial_ = streamSerial;
  // Forgetting the last size lets a new stream receive a size equal to the previous stream's.
  lastFrameSize_ = {0, 0};
  if (streamSerial_ != 0) schedule(nowNs, minimized);
}

void FrameSizeDebounce::schedule(std::int64_t nowNs, bool minimized) {
  if (streamSerial_ == 0 || minimized) return;
  deadlineNs_ = nowNs + kDelayNs;
  running_ = true;
}

void FrameSizeDebounce::endStream() {
  running_ = false;
  streamSerial_ = 0;
}

void FrameSizeDebounce::poll(std::int64_t nowNs, bool minimized,
                             std::optional<std::pair<int, int>> clientSize, const Sender& send) {
  if (!running_ || nowNs < deadlineNs_) return;
  // Disarmed before the checks, so a size rejected or refused here waits for the next schedule or
  // stream.
  running_ = false;
  if (streamSerial_ == 0 || minimized || !clientSize) return;
  const auto [width, height] = *clientSize;
  if (width <= 1 || height <= 1) return;
  // Both sides are above 1 by now, so the casts cannot wrap a negative value; 16385 fails this
  // test.
  if (static_cast<std::uint32_t>(width) > kMaxSide ||
      static_cast<std::uint32_t>(height) > kMaxSide) {
    return;
  }
  const std::pair<std::uint32_t, std::uint32_t> size{static_cast<std::uint32_t>(width),
                                                     static_cast<std::uint32_t>(height)};
  if (size == lastFrameSize_) return;
  if (send(size.first, size.second, streamSerial_)) lastFrameSize_ = size;
}

}  // namespace lumaro::remote
