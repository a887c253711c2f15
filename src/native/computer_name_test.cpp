/*
 * Checks that computerNameFrom keeps plain and non-ASCII UTF-8 host names and falls back to "Linux
 * PC" for a missing, empty or invalid name.
 */
#include "native/computer_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace lumaro::remote {
namespace {

TEST(ComputerName, HostNameThatIsNotTextFallsBackToTheDefaultName) {
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    std::optional<std::string_view> hostName;
    std::string expected;
  };
  // The last three inputs are invalid UTF-8 of different kinds: a cut-short sequence, an overlong
  // form and a surrogate.
  const Case cases[] = {
      {"plain", "desk-7"sv, "desk-7"},
      {"non-ASCII UTF-8", "caf\xc3\xa9"sv, "caf\xc3\xa9"},
      {"unreadable", std::nullopt, "Linux PC"},
      {"empty", ""sv, "Linux PC"},
      {"byte FF", "desk\xff"sv, "Linux PC"},
      {"cut-short sequence", "caf\xc3"sv, "Linux PC"},
      {"overlong slash", "a\xc0\xaf"sv, "Linux PC"},
      {"surrogate", "\xed\xa0\x80"sv, "Linux PC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(computerNameFrom(c.hostName), c.expected);
  }
}

}  // namespace
}  // namespace lumaro::remote
