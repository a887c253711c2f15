/*
 * Builds the Host and Viewer status texts and shows them through StatusLine. On a terminal, show()
 * rewrites one line in place and skips exact repeats. On plain output it compares stateOf() the
 * line, which masks the figures, so a new state prints at once while changed figures of the same
 * state wait for kPlainFigureInterval. breakLine() resets what was shown, so the next show()
 * prints again.
 */
#include "app/status_line.h"

#include <cstdio>

#include "app/printable.h"

namespace lumaro::remote::app {

namespace {

std::string roundTrip(double ms) {
  char text[48];
  // %.1f rounds to one decimal; for example, 1.26 gives "round trip 1.3 ms".
  std::snprintf(text, sizeof text, "round trip %.1f ms", ms);
  return text;
}

// A line's state: its words with every run of digits (the figures) taken out.
std::string stateOf(const std::string& line) {
  std::string state;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    // A '.' or ',' is part of a figure only between two digits, so "7.5" collapses into one '#'
    // while "Ready." keeps its dot.
    const bool figure =
        digit || ((line[i] == '.' || line[i] == ',') && i + 1 < line.size() && line[i + 1] >= '0' &&
                  line[i + 1] <= '9' && i > 0 && line[i - 1] >= '0' && line[i - 1] <= '9');
    if (!figure) {
      state += line[i];
    } else if (state.empty() || state.back() != '#') {
      state += '#';
    }
  }
  return state;
}

}  // namespace

std::string hostStatusText(const Snapshot& s, const std::string& peerName) {
  std::string text = s.status;
  // Without discovery no Viewer finds this Host, however ready it is.
  if (const auto failure = discoveryFailure(s)) text += " | " + *failure;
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

StatusLine::StatusLine(Writer write, bool terminal, std::size_t width,
                       std::function<Clock::time_point()> now)
    : write_(std::move(write)), terminal_(terminal), width_(width), now_(std::move(now)) {}

void StatusLine::show(const std::string& text) {
  std::string line = printable(text);
  // Cutting to width-1 keeps the line out of the last column; width 8 leaves 7 characters, as in
  // "Con?[2J". A width of 0 or 1 leaves the line whole.
  if (terminal_ && width_ > 1 && line.size() > width_ - 1) line.resize(width_ - 1);
  // Plain output skips exact repeats here. On a terminal a repeat is skipped only while still on
  // the line, so after breakLine() it is written again.
  if (line == shown_ && (onLine_ || !terminal_)) return;
  if (terminal_) {
    shown_ = line;
    write_("\r\033[2K" + line);
    onLine_ = true;
    return;
  }
  std::string state = stateOf(line);
  const Clock::time_point now = now_();
  // For the same state within the interval nothing is written and shownAt_ stays put, so the
  // interval counts from the last line written.
  if (state == shownState_ && now - shownAt_ < kPlainFigureInterval) return;
  shown_ = std::move(line);
  shownState_ = std::move(state);
  shownAt_ = now;
  write_(shown_ + "\n");
}

void StatusLine::breakLine() {
  if (terminal_ && onLine_) write_("\n");
  onLine_ = false;
  shown_.clear();
  shownState_.clear();
}

}  // namespace lumaro::remote::app
