#pragma once

#include <stdexcept>

namespace lumaro::remote {

// A settings or identity failure; what() is the text shown to the user: a fixed text
// ("Settings file exceeds limit", "Settings/identity damaged; explicit reset required", ...),
// for a file that cannot be used followed by its path and how to repair it.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lumaro::remote
