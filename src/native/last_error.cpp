#include "native/last_error.h"

namespace lumaro::remote {
namespace {

thread_local std::string lastError;

}  // namespace

const char* lastErrorText() noexcept { return lastError.c_str(); }

void setLastErrorText(const char* text) noexcept {
  try {
    lastError = text;
  } catch (...) {
    // Out of memory while recording an error: an empty text is all that is left.
    lastError.clear();
  }
}

}  // namespace lumaro::remote
