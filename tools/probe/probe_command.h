#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "net/peer_endpoint.h"
#include "net/probe_result.h"

namespace lumaro::remote {

// Parses a number argument of LumaroProbe: unsigned decimal of at most 32 bits using the
// whole text. Throws std::invalid_argument("invalid stoul argument") when no number
// starts the text, std::out_of_range("stoul argument out of range") beyond 32 bits, and
// std::invalid_argument("number") for an empty text, a leading '-' or trailing characters.
std::uint32_t parseProbeNumber(std::string_view text);

// The whole program: arguments without the program name; output and exit code as the
// tool documents. runProbe performs the probe (the real one in the executable).
int runProbeCommand(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                    const std::function<ProbeResult(const PeerEndpoint&)>& runProbe);

}  // namespace lumaro::remote
