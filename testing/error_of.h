#pragma once

// Runs a callable and returns the text of the exception it threw, so a test can
// compare a failure's designed text in one EXPECT_EQ.

#include <exception>
#include <functional>
#include <string>

namespace lumaro::remote::testing {

inline std::string errorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace lumaro::remote::testing
