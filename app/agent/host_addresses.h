#pragma once

// The IPv6 addresses this device is reached at: those of interfaces that are up,
// except loopback, each "address%interface" so that a link-local one can be used as
// it stands.

#include <string>
#include <vector>

namespace lumaro::remote::app {

std::vector<std::string> hostAddresses();

}  // namespace lumaro::remote::app
