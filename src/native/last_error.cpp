#include "native/last_error.h"

#include <new>

namespace lumaro::remote {
namespace {

thread_local std::string lastError;
// Set instead of lastError when copying a text ran out of memory, so a failure never
// reads as an empty text.
thread_local const char* fixedError = nullptr;

}  // namespace

const char* lastErrorText() noexcept {
  return fixedError != nullptr ? fixedError : lastError.c_str();
}

void setLastErrorText(const char* text) noexcept {
  try {
    lastError = text;
    fixedError = nullptr;
  } catch (...) {
    static const std::bad_alloc outOfMemory;
    lastError.clear();
    fixedError = outOfMemory.what();
  }
}

void setFailureText(const char* text) noexcept {
  setLastErrorText(text != nullptr && text[0] != '\0' ? text : "Unexpected native failure");
}

}  // namespace lumaro::remote
