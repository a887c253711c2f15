#pragma once

#include <optional>
#include <string>

namespace lumaro::remote::platform {

// The value of an environment variable, nullopt when unset.
std::optional<std::string> environmentVariable(const char* name);

// The current user's home directory from the account database, nullopt when
// there is no entry.
std::optional<std::string> accountHomeDirectory();

}  // namespace lumaro::remote::platform
