#pragma once

#include <exception>
#include <string>
#include <utility>

namespace lumaro::remote {

// The calling thread's last-error text, owned by the library; valid until the
// next call on the same thread.
const char* lastErrorText() noexcept;
void setLastErrorText(const char* text) noexcept;
// The text of a failed call: `text`, or "Unexpected native failure" when it is null or
// empty, since an empty text is what lmr_error() reads after a success.
void setFailureText(const char* text) noexcept;

// Runs body so that no exception crosses the C boundary: on success the
// thread's error text is emptied and body's value returned; on failure the text
// becomes what() (or "Unexpected native failure" when there is no text) and
// `failure` is returned. A failure's text is never empty.
template <typename Body, typename Result>
Result guardedCall(Body&& body, Result failure) noexcept {
  try {
    Result result = std::forward<Body>(body)();
    setLastErrorText("");
    return result;
  } catch (const std::exception& error) {
    setFailureText(error.what());
  } catch (...) {
    setFailureText(nullptr);
  }
  return failure;
}

}  // namespace lumaro::remote
