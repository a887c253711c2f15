#pragma once

// The one live status line of host and connect. On a terminal it is rewritten in place
// (carriage return, erase line); elsewhere (a pipe, a log) each change is one plain line,
// so a log shows every state once instead of a stream of repeats.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/snapshot.h"

namespace lumaro::remote::app {

// Host: status, idle or the peer (when known), round trip while streaming, audio.
std::string hostStatusText(const Snapshot& snapshot, const std::string& peerName);
// Viewer: status, round trip and queued images while streaming, audio.
std::string viewerStatusText(const Snapshot& snapshot);

class StatusLine {
 public:
  using Writer = std::function<void(std::string_view)>;

  // width: the terminal's columns (a longer line would wrap and could no longer be
  // rewritten in place); 0 when unknown. Ignored for plain output.
  StatusLine(Writer write, bool terminal, std::size_t width = 0);

  // Shows text (made printable) if it differs from what is shown.
  void show(const std::string& text);
  // Ends the in-place line so that other output starts on a line of its own; the next
  // show() prints again even without a change.
  void breakLine();

 private:
  Writer write_;
  bool terminal_;
  std::size_t width_;
  std::string shown_;
  bool onLine_ = false;
};

}  // namespace lumaro::remote::app
