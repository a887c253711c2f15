#include "probe_command.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace lumaro::remote {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::uint32_t parseProbeNumber(std::string_view text) {
  if (text.empty() || text.front() == '-') {
    throw std::invalid_argument("number");
  }
  // The conversion of a C library's strtoul with a 32-bit unsigned long: leading white
  // space, an optional sign (a negative value wraps), decimal digits.
  std::size_t position = 0;
  while (position < text.size() && isSpace(text[position])) ++position;
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  const std::size_t digitsStart = position;
  std::uint64_t value = 0;
  bool overflow = false;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[position] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      overflow = true;
      value = std::numeric_limits<std::uint32_t>::max();
    }
    ++position;
  }
  if (position == digitsStart) {
    throw std::invalid_argument("invalid stoul argument");
  }
  if (overflow) {
    throw std::out_of_range("stoul argument out of range");
  }
  if (position != text.size()) {
    throw std::invalid_argument("number");
  }
  const auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

int runProbeCommand(std::span<const std::string> arguments, std::ostream& out, std::ostream& err,
                    const std::function<ProbeResult(const PeerEndpoint&)>& runProbe) {
  if (arguments.size() != 2 && arguments.size() != 3) {
    err << "Usage: LumaroProbe <numeric IPv6> <port> [scope/interface-index]\n";
    return 2;
  }
  std::uint32_t portValue = 0;
  std::uint32_t scope = 0;
  try {
    portValue = parseProbeNumber(arguments[1]);
    if (arguments.size() == 3) {
      scope = parseProbeNumber(arguments[2]);
    }
  } catch (const std::exception& error) {
    err << error.what() << "\n";
    return 2;
  }
  // The port is taken as a signed 32-bit value, so 2147483648 and above are negative.
  const auto port = static_cast<std::int32_t>(portValue);
  if (port < 1 || port > 65535) {
    return 2;
  }
  PeerEndpoint endpoint;
  endpoint.address = arguments[0];
  endpoint.port = static_cast<std::uint16_t>(port);
  endpoint.scopeId = scope;
  endpoint.interfaceIndex = scope;
  const ProbeResult result = runProbe(endpoint);
  out << result.message << " (code " << result.errorCode << ")\n";
  return result.passed ? 0 : 1;
}

}  // namespace lumaro::remote
