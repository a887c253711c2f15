#pragma once

#include <stdexcept>
#include <string>

namespace lumaro::remote {

// A failure of the device identity layer, carrying the system's fixed text (for example
// "Invalid Remote identity slot" or "create persistent P-256 TLS key failed (0x...)").
class IdentityError : public std::runtime_error {
 public:
  explicit IdentityError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace lumaro::remote
