/*
 * Joins the status line and the pairing prompt on stdout and stdin. present() hands each
 * snapshot's question to the prompt, sends any answer to the core, and shows the status only while
 * no question is open.
 */
#include "app/session_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace lumaro::remote::app {

namespace {

std::size_t terminalWidth() {
  winsize size{};
  // Yields 0 when stdout is not a terminal or the ioctl fails, which StatusLine takes as an
  // unknown width.
  return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

void writeOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

SessionConsole::SessionConsole()
    : line_(writeOut, ::isatty(STDOUT_FILENO) == 1, terminalWidth()),
      prompt_(STDIN_FILENO, writeOut) {}

void SessionConsole::present(NativeClient& core, const Snapshot& snapshot,
                             const std::string& statusText) {
  // Ends the in-place status line before a question is first printed, so that the question starts
  // on a line of its own.
  if (snapshot.pairing && !prompt_.asking()) line_.breakLine();
  if (const auto answer = prompt_.update(snapshot.pairing)) {
    core.command(NativeCommand::AnswerPairing, answer->requestId, answer->accept);
  }
  if (!prompt_.asking()) line_.show(statusText);
}

void SessionConsole::message(const std::string& text) {
  line_.breakLine();
  writeOut(text + "\n");
}

}  // namespace lumaro::remote::app
