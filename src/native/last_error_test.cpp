/*
 * Checks that guardedCall empties the error text after a success and that every kind of failure,
 * an empty or null what() and a thrown non-exception included, leaves a non-empty text.
 */
#include "native/last_error.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace lumaro::remote {
namespace {

// An exception type whose what() carries nothing at all.
struct NullText : std::exception {
  // A null what() exercises the null branch of setFailureText.
  const char* what() const noexcept override { return nullptr; }
};

TEST(LastError, AFailureNeverLeavesAnEmptyText) {
  struct Case {
    const char* name;
    std::function<int()> body;
    std::string expected;
  };
  const Case cases[] = {
      {"message", []() -> int { throw std::runtime_error("Native service is unavailable"); },
       "Native service is unavailable"},
      {"empty message", []() -> int { throw std::runtime_error(""); }, "Unexpected native failure"},
      {"null message", []() -> int { throw NullText(); }, "Unexpected native failure"},
      {"not a standard exception", []() -> int { throw 7; }, "Unexpected native failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A success first empties the text, so each failure case starts from the state it must change.
    EXPECT_EQ(guardedCall([] { return 1; }, 0), 1);
    EXPECT_STREQ(lastErrorText(), "");
    EXPECT_EQ(guardedCall(c.body, 0), 0);
    EXPECT_EQ(std::string(lastErrorText()), c.expected);
  }
}

}  // namespace
}  // namespace lumaro::remote
