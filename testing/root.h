#pragma once

#include <unistd.h>

namespace lumaro::remote::testing {

// Integration tests build namespaces and start servers; outside CI they may lack root.
inline bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace lumaro::remote::testing
