/*
 * Runs the console pairing question. update() is fed each snapshot's question, prints it once per
 * requestId, and polls the input descriptor without blocking until a full line arrives;
 * acceptsPairing() then turns that line into an accept or a decline. readLine() keeps partial
 * input in buffer_ between calls, so one answer may arrive across several updates. asking_,
 * answeredId_ and inputClosed_ carry state from call to call: a withdrawn question clears asking_,
 * an answered id is not asked again, and once input ends every question shown is declined at once.
 */
#include "app/pairing_prompt.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <utility>

#include "app/printable.h"

namespace lumaro::remote::app {

bool acceptsPairing(std::string_view line) {
  // isspace and tolower take an int, so casting through unsigned char keeps bytes above 0x7f from
  // turning negative, which those functions do not accept.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  std::string lower;
  for (const char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The trimmed whole line is compared, so "yes please" or "yy" decline, while "yes\r" from a CRLF
  // line accepts because '\r' counts as a blank.
  return lower == "y" || lower == "yes";
}

std::string pairingQuestionText(const PairingQuestion& question) {
  // The peer's name and code go through printable(), so control or bidirectional characters sent
  // over the network cannot steer the terminal.
  std::string text = "Pairing request from " + printable(question.peerName) + ", code " +
                     printable(question.code) + "\n";
  if (question.identityChanged) {
    text += "Warning: this device's identity changed since it was last paired.\n";
  }
  return text + "Compare the code on both devices. Accept? [y/N] ";
}

PairingPrompt::PairingPrompt(int input, Writer write) : input_(input), write_(std::move(write)) {}

void PairingPrompt::discardPendingInput() {
  // On a terminal, whatever was typed before the question appeared is no answer to it.
  // Answers piped in by a script are meant in advance and are kept.
  if (::isatty(input_) != 1) return;
  // A partial line read earlier is dropped together with the kernel's queued input, so it cannot
  // join the answer either.
  buffer_.clear();
  ::tcflush(input_, TCIFLUSH);
}

std::optional<std::string> PairingPrompt::readLine() {
  for (;;) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (inputClosed_) return std::nullopt;
    pollfd entry{input_, POLLIN, 0};
    // A zero timeout makes poll() only check; no data, or a poll error, returns nullopt so the
    // caller's loop goes on.
    if (::poll(&entry, 1, 0) <= 0) return std::nullopt;
    char chunk[256];
    const ssize_t got = ::read(input_, chunk, sizeof chunk);
    // An interrupted or would-block read is not the end of input: nothing is returned, and the
    // next update tries again.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
    if (got <= 0) {
      // Zero bytes (end of file) or any other read error ends the input for good; later calls
      // never read the descriptor again.
      inputClosed_ = true;
      std::string rest = std::exchange(buffer_, std::string());
      return rest;  // a last line without newline, or "" which declines
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<PairingAnswer> PairingPrompt::update(const std::optional<PairingQuestion>& question) {
  if (!question) {
    // Only announced when a question was still open; a snapshot without a question after an answer
    // stays silent because asking_ was reset then.
    if (asking_) write_("\nThe pairing question was withdrawn.\n");
    asking_.reset();
    return std::nullopt;
  }
  if (asking_ != question->requestId) {
    // The core may go on reporting a question after it was answered; answeredId_ keeps it from
    // being shown again.
    if (question->requestId == answeredId_) return std::nullopt;
    // A different question replaces one still open, so its unanswered prompt line is ended first.
    if (asking_) write_("\n");
    asking_ = question->requestId;
    discardPendingInput();
    write_(pairingQuestionText(*question));
    // Once input has ended, no typed newline will follow, so the prompt line is ended here.
    if (inputClosed_) write_("\n");
  }
  const auto line = readLine();
  // With no full line and the input still open, the question stays asked. Once input is closed, a
  // missing or empty line falls through and declines.
  if (!line && !inputClosed_) return std::nullopt;
  PairingAnswer answer{*asking_, line && acceptsPairing(*line)};
  write_(answer.accept ? "Accepted.\n" : "Declined.\n");
  answeredId_ = *asking_;
  asking_.reset();
  return answer;
}

}  // namespace lumaro::remote::app
