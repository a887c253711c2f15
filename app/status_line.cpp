#include "app/status_line.h"

#include <cstdio>

#include "app/printable.h"

namespace lumaro::remote::app {

namespace {

std::string roundTrip(double ms) {
  char text[48];
  std::snprintf(text, sizeof text, "round trip %.1f ms", ms);
  return text;
}

}  // namespace

std::string hostStatusText(const Snapshot& s, const std::string& peerName) {
  std::string text = s.status;
  if (!s.busy) text += " | waiting for a Viewer";
  if (s.busy && !peerName.empty()) text += " | peer " + peerName;
  if (s.streaming) text += " | " + roundTrip(s.controlRttMs);
  return text + " | " + s.audioStatus;
}

std::string viewerStatusText(const Snapshot& s) {
  std::string text = s.status;
  if (s.streaming) {
    text += " | " + roundTrip(s.controlRttMs) + " | " + std::to_string(s.queuedImages) + " queued";
  }
  return text + " | " + s.audioStatus;
}

StatusLine::StatusLine(Writer write, bool terminal, std::size_t width)
    : write_(std::move(write)), terminal_(terminal), width_(width) {}

void StatusLine::show(const std::string& text) {
  std::string line = printable(text);
  if (terminal_ && width_ > 1 && line.size() > width_ - 1) line.resize(width_ - 1);
  if (line == shown_ && (onLine_ || !terminal_)) return;
  shown_ = line;
  if (terminal_) {
    write_("\r\033[2K" + line);
    onLine_ = true;
  } else {
    write_(line + "\n");
  }
}

void StatusLine::breakLine() {
  if (terminal_ && onLine_) write_("\n");
  onLine_ = false;
  shown_.clear();
}

}  // namespace lumaro::remote::app
