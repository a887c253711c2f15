#pragma once

#include <exception>
#include <string>
#include <utility>

namespace lumaro::remote {

// The calling thread's last-error text, owned by the library; valid until the
// next call on the same thread.
const char* lastErrorText() noexcept;
void setLastErrorText(const char* text) noexcept;

// Runs body so that no exception crosses the C boundary: on success the
// thread's error text is emptied and body's value returned; on failure the text
// becomes what() (or "Unexpected native failure") and `failure` is returned.
template <typename Body, typename Result>
Result guardedCall(Body&& body, Result failure) noexcept {
  try {
    Result result = std::forward<Body>(body)();
    setLastErrorText("");
    return result;
  } catch (const std::exception& error) {
    setLastErrorText(error.what());
  } catch (...) {
    setLastErrorText("Unexpected native failure");
  }
  return failure;
}

}  // namespace lumaro::remote
