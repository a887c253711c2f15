// LumaroProbe: one bidirectional reachability probe of an IPv6 endpoint, from the
// command line. It runs without a stop token and ends by the probe's own time-outs.

#include <iostream>
#include <string>
#include <vector>

#include "net/probe.h"
#include "probe_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return lumaro::remote::runProbeCommand(
      arguments, std::cout, std::cerr,
      [](const lumaro::remote::PeerEndpoint& endpoint) { return lumaro::remote::probe(endpoint); });
}
