#pragma once

#include <stdexcept>

namespace lumaro::remote {

// A settings or identity failure; what() is the fixed text shown to the user
// ("Settings file exceeds limit", "Settings/identity damaged; explicit reset required", ...).
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lumaro::remote
