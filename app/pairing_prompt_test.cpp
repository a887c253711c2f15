/*
 * Tests the pairing prompt: the exact set of answers acceptsPairing() takes, and PairingPrompt
 * driven through a pipe, so that a test types input and checks what was written. The fixture gives
 * each prompt the pipe's read end and collects its output in shown_. Closing the write end brings
 * the end of input.
 */
#include "app/pairing_prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace lumaro::remote::app {
namespace {

TEST(PairingPrompt, OnlyYOrYesAccepts) {
  for (const char* yes : {"y", "Y", "yes", "YES", "Yes", "  y  ", "yes\r", "\ty"}) {
    EXPECT_TRUE(acceptsPairing(yes)) << yes;
  }
  // Near misses, inner blanks and an escape before the y all decline, because only the trimmed
  // whole line is compared.
  for (const char* no : {"", "n", "no", "yes please", "ye", "yy", "y y", "1", "ok", "\033y"}) {
    EXPECT_FALSE(acceptsPairing(no)) << no;
  }
}

class PromptOnPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    read_ = base::UniqueFd(fds[0]);
    write_ = base::UniqueFd(fds[1]);
  }
  void type(const std::string& text) {
    ASSERT_EQ(::write(write_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  PairingPrompt prompt() {
    return PairingPrompt(read_.get(), [this](std::string_view text) { shown_ += text; });
  }

  // The peer name carries an escape sequence, so the expected text proves that printable()
  // replaced ESC with '?'.
  const PairingQuestion question_{"req-1", "office\033[2J", "123456", false};
  base::UniqueFd read_, write_;
  std::string shown_;
};

TEST_F(PromptOnPipe, AsksOnceAndAnswersTheQuestionShownWithoutWaiting) {
  PairingPrompt p = prompt();
  EXPECT_FALSE(p.update(question_));
  EXPECT_TRUE(p.asking());
  EXPECT_FALSE(p.update(question_));  // no input yet: the loop goes on
  EXPECT_EQ(shown_,
            "Pairing request from office?[2J, code 123456\n"
            "Compare the code on both devices. Accept? [y/N] ");
  // "ye" without a newline stays buffered; the answer counts only once "s\n" completes "yes".
  type("ye");
  EXPECT_FALSE(p.update(question_));
  type("s\n");
  const auto answer = p.update(question_);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->requestId, "req-1");
  EXPECT_TRUE(answer->accept);
  // The core still shows the question for a moment: it is not asked again.
  EXPECT_FALSE(p.update(question_));
  EXPECT_FALSE(p.asking());
}

TEST_F(PromptOnPipe, ANewQuestionIsAskedAgainAndTheEndOfInputDeclinesIt) {
  PairingPrompt p = prompt();
  EXPECT_FALSE(p.update(question_));
  type("n\n");
  const auto first = p.update(question_);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->accept);

  const PairingQuestion changed{"req-2", "office", "654321", true};
  // Clearing the question after it was answered writes nothing and returns nullopt.
  EXPECT_FALSE(p.update(std::nullopt));
  // Resetting write_ closes the pipe's write end, so the read hits end of input and the new
  // question is declined in the same update that shows it.
  write_ = base::UniqueFd();
  const auto second = p.update(changed);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->requestId, "req-2");
  EXPECT_FALSE(second->accept);
  EXPECT_NE(shown_.find("identity changed"), std::string::npos);
}

TEST_F(PromptOnPipe, AQuestionWithdrawnByTheCoreIsNoLongerAnswered) {
  PairingPrompt p = prompt();
  EXPECT_FALSE(p.update(question_));
  EXPECT_FALSE(p.update(std::nullopt));
  EXPECT_FALSE(p.asking());
  // Input typed after the withdrawal is not taken as an answer, because no question is being
  // asked.
  type("y\n");
  EXPECT_FALSE(p.update(std::nullopt));
}

}  // namespace
}  // namespace lumaro::remote::app
