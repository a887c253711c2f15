#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "input/cursor_capture.h"

namespace lumaro::remote {

// The Host's cursor watch for one session, run every 100 ms by the session supervisor:
// captures the cursor and hands out a CursorShape payload only when it differs byte for
// byte from the last one handed out, so the first shape of a session always goes and an
// unchanged cursor costs no traffic.
//
// Threads: one thread at a time (the supervisor).
class CursorPoll {
 public:
  explicit CursorPoll(std::unique_ptr<CursorCapture> capture);

  // The payload to send now, or nothing: unchanged, or no cursor could be read (the
  // Viewer keeps the last shape). Encoding errors raise (encodeCursorPng's texts).
  std::optional<std::vector<std::uint8_t>> poll();

 private:
  std::unique_ptr<CursorCapture> capture_;
  std::vector<std::uint8_t> lastSent_;
};

}  // namespace lumaro::remote
