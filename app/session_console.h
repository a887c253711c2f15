#pragma once

// What host and connect show while they run: the live status line and, when the core
// asks, the pairing question, whose answer goes back as the answer-pairing command.

#include <string>

#include "app/native_client.h"
#include "app/pairing_prompt.h"
#include "app/status_line.h"

namespace lumaro::remote::app {

class SessionConsole {
 public:
  // Status on stdout (in place when it is a terminal), answers from stdin.
  SessionConsole();

  void present(NativeClient& core, const Snapshot& snapshot, const std::string& statusText);
  // A line of its own (the status line, if shown, is ended first).
  void message(const std::string& text);

 private:
  StatusLine line_;
  PairingPrompt prompt_;
};

// Writes text to stdout at once.
void writeOut(std::string_view text);

}  // namespace lumaro::remote::app
