#include "probe_command.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace lumaro::remote {
namespace {

TEST(ProbeNumber, ParsesLikeStoulWithTheWholeTextUsed) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
    const char* error;
  } const cases[] = {
      {"80", 80u, nullptr},
      {"  443", 443u, nullptr},
      {"+7", 7u, nullptr},
      {"0", 0u, nullptr},
      {"4294967295", 4294967295u, nullptr},
      {"4294967296", std::nullopt, "stoul argument out of range"},
      {"99999999999999999999999", std::nullopt, "stoul argument out of range"},
      {"x80", std::nullopt, "invalid stoul argument"},
      {" ", std::nullopt, "invalid stoul argument"},
      {"+", std::nullopt, "invalid stoul argument"},
      {"80x", std::nullopt, "number"},
      {"80 ", std::nullopt, "number"},
      {"", std::nullopt, "number"},
      {"-1", std::nullopt, "number"},
      {"-0", std::nullopt, "number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.value) {
      EXPECT_EQ(parseProbeNumber(c.text), *c.value);
      continue;
    }
    try {
      parseProbeNumber(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST(ProbeCommand, ArgumentsOutputAndExitCodes) {
  ProbeResult passed;
  passed.passed = true;
  passed.message = "Bidirectional probe passed; peer identity is NOT authenticated";
  ProbeResult failed;
  failed.errorCode = 10054;
  failed.message = "Probe reply failed";
  const char* usage = "Usage: LumaroProbe <numeric IPv6> <port> [scope/interface-index]\n";
  struct Case {
    std::vector<std::string> arguments;
    const ProbeResult* result;  // what the probe returns; nullptr: must not run
    int exitCode;
    const char* out;
    const char* err;
    PeerEndpoint expected;
  } const cases[] = {
      {{"fd00::b", "4000"},
       &passed,
       0,
       "Bidirectional probe passed; peer identity is NOT authenticated (code 0)\n",
       "",
       {"fd00::b", 4000, 0, 0}},
      {{"fe80::b0", "4000", "3"},
       &failed,
       1,
       "Probe reply failed (code 10054)\n",
       "",
       {"fe80::b0", 4000, 3, 3}},
      {{"fd00::b", "65535", "0"},
       &passed,
       0,
       "Bidirectional probe passed; peer identity is NOT authenticated (code 0)\n",
       "",
       {"fd00::b", 65535, 0, 0}},
      {{"fd00::b"}, nullptr, 2, "", usage, {}},
      {{"fd00::b", "1", "2", "3"}, nullptr, 2, "", usage, {}},
      {{}, nullptr, 2, "", usage, {}},
      {{"fd00::b", "0"}, nullptr, 2, "", "", {}},
      {{"fd00::b", "65536"}, nullptr, 2, "", "", {}},
      {{"fd00::b", "2147483648"}, nullptr, 2, "", "", {}},
      {{"fd00::b", "-1"}, nullptr, 2, "", "number\n", {}},
      {{"fd00::b", "80x"}, nullptr, 2, "", "number\n", {}},
      {{"fd00::b", "port"}, nullptr, 2, "", "invalid stoul argument\n", {}},
      {{"fd00::b", "80", "5000000000"}, nullptr, 2, "", "stoul argument out of range\n", {}},
      {{"fd00::b", "80", ""}, nullptr, 2, "", "number\n", {}},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.arguments) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    std::ostringstream out;
    std::ostringstream err;
    std::optional<PeerEndpoint> probed;
    const int code = runProbeCommand(c.arguments, out, err, [&](const PeerEndpoint& endpoint) {
      probed = endpoint;
      return c.result ? *c.result : ProbeResult{};
    });
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(probed.has_value(), c.result != nullptr);
    if (probed) {
      EXPECT_EQ(*probed, c.expected);
    }
  }
}

}  // namespace
}  // namespace lumaro::remote
