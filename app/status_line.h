#pragma once

// The one live status line of host and connect. On a terminal it is rewritten in place
// (carriage return, erase line); elsewhere (a pipe, a log) each new state is one plain
// line at once, while new figures of the same state (round trip, queued images) are
// written at most every few seconds, so a log shows every state once instead of a line
// per picture.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/snapshot.h"

namespace lumaro::remote::app {

// Host: status, a discovery failure, idle or the peer (when known), round trip while
// streaming, audio.
std::string hostStatusText(const Snapshot& snapshot, const std::string& peerName);
// Viewer: status, round trip and queued images while streaming, audio.
std::string viewerStatusText(const Snapshot& snapshot);

class StatusLine {
 public:
  using Writer = std::function<void(std::string_view)>;

  // width: the terminal's columns (a longer line would wrap and could no longer be
  // rewritten in place); 0 when unknown. Ignored for plain output.
  using Clock = std::chrono::steady_clock;
  // How often plain output may repeat a state for its new figures.
  static constexpr std::chrono::seconds kPlainFigureInterval{5};

  StatusLine(Writer write, bool terminal, std::size_t width = 0,
             std::function<Clock::time_point()> now = Clock::now);

  // Shows text (made printable) if it differs from what is shown.
  void show(const std::string& text);
  // Ends the in-place line so that other output starts on a line of its own; the next
  // show() prints again even without a change.
  void breakLine();

 private:
  Writer write_;
  bool terminal_;
  std::size_t width_;
  std::function<Clock::time_point()> now_;
  std::string shown_;
  std::string shownState_;  // shown_ without its figures
  Clock::time_point shownAt_{};
  bool onLine_ = false;
};

}  // namespace lumaro::remote::app
