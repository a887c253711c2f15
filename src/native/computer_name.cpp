/*
 * Returns the host name unchanged when present, non-empty and valid UTF-8, otherwise "Linux PC".
 */
#include "native/computer_name.h"

#include "base/utf8.h"

namespace lumaro::remote {

std::string computerNameFrom(std::optional<std::string_view> hostName) {
  if (!hostName || hostName->empty() || !base::isValidUtf8(*hostName)) {
    return "Linux PC";
  }
  return std::string(*hostName);
}

}  // namespace lumaro::remote
