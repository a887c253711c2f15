#pragma once

#include <stdexcept>
#include <string>

namespace lumaro::remote {

// A failure of pairing or of the pin store, carrying the system's fixed text (for example
// "Invalid pairing identity text" or "Pairing pin changed during confirmation; retry
// pairing").
class PairingError : public std::runtime_error {
 public:
  explicit PairingError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace lumaro::remote
