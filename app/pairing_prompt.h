#pragma once

// The pairing question on the console: the peer's name and the six-digit code, then
// "Accept? [y/N]", answered from a line of input that is read without blocking, so the
// session loop (and the Viewer window) keep running while the user decides.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/snapshot.h"

namespace lumaro::remote::app {

// True for "y" or "yes" in any case, with surrounding blanks; everything else declines.
bool acceptsPairing(std::string_view line);

// The question shown for a pairing request, ending in "Accept? [y/N] ".
std::string pairingQuestionText(const PairingQuestion& question);

struct PairingAnswer {
  std::string requestId;
  bool accept = false;
};

class PairingPrompt {
 public:
  using Writer = std::function<void(std::string_view)>;

  // input: a descriptor to read answers from (not owned); it is only read when poll()
  // says it has data.
  PairingPrompt(int input, Writer write);

  // Feeds the current question (or none) of a snapshot. Shows a new question once;
  // returns the answer when the user gave one for the question shown now. The end of
  // the input declines the question shown and every later one.
  std::optional<PairingAnswer> update(const std::optional<PairingQuestion>& question);

  // A question is shown and not answered yet.
  bool asking() const { return asking_.has_value(); }

 private:
  // Reads what is there; a complete line, or "" with inputClosed_ set at the end.
  std::optional<std::string> readLine();
  void discardPendingInput();

  int input_;
  Writer write_;
  std::optional<std::string> asking_;  // requestId of the question shown
  std::string answeredId_;             // last requestId answered, not asked again
  std::string buffer_;
  bool inputClosed_ = false;
};

}  // namespace lumaro::remote::app
