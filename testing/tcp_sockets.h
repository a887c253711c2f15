#pragma once

#include <vector>

namespace lumaro::remote::testing {

// The descriptors of this process that are connected IPv6 TCP sockets (listeners and
// sockets of other kinds left out) and still let Nagle hold back small writes, that is
// have TCP_NODELAY off. A test of a connection's set-up expects none.
std::vector<int> connectedTcpSocketsWithNagle();

// How many connected IPv6 TCP sockets this process holds.
int connectedTcpSocketCount();

}  // namespace lumaro::remote::testing
