/*
 * Checks the data-directory rule against a table of given values, then resolves it once for the
 * real process environment.
 */
#include "settings/data_directory.h"

#include <gtest/gtest.h>

#include "settings/settings_error.h"

namespace lumaro::remote {
namespace {

TEST(DataDirectoryTest, FollowsTheXdgRuleWithFallbacks) {
  using std::nullopt;
  struct Case {
    const char* name;
    UserFolders folders;
    const char* expected;  // nullptr: unavailable
  };
  // Each case gives xdgDataHome, home and accountHome in that order. An empty or relative value is
  // skipped like an unset one, and when all three are skipped dataDirectoryFor throws.
  const Case cases[] = {
      {"xdg wins", {"/xdg", "/home/u", "/acct"}, "/xdg/LumaroRemote"},
      {"empty xdg ignored", {"", "/home/u", "/acct"}, "/home/u/.local/share/LumaroRemote"},
      {"relative xdg ignored",
       {"rel/data", "/home/u", nullopt},
       "/home/u/.local/share/LumaroRemote"},
      {"unset xdg", {nullopt, "/home/u", nullopt}, "/home/u/.local/share/LumaroRemote"},
      {"empty home uses account", {nullopt, "", "/acct"}, "/acct/.local/share/LumaroRemote"},
      {"relative home uses account", {nullopt, "home", "/acct"}, "/acct/.local/share/LumaroRemote"},
      {"only account", {nullopt, nullopt, "/acct"}, "/acct/.local/share/LumaroRemote"},
      {"nothing", {nullopt, nullopt, nullopt}, nullptr},
      {"nothing usable", {"x", "", "relative"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected == nullptr) {
      // Reaching ADD_FAILURE means a path came back where the case expects the SettingsError.
      try {
        dataDirectoryFor(c.folders);
        ADD_FAILURE() << "resolved";
      } catch (const SettingsError& error) {
        EXPECT_STREQ(error.what(), "LOCALAPPDATA unavailable");
      }
    } else {
      EXPECT_EQ(dataDirectoryFor(c.folders), std::filesystem::path(c.expected));
    }
  }
}

TEST(DataDirectoryTest, ResolvesForTheCurrentUser) {
  // Depends on the machine having XDG_DATA_HOME, HOME or an account entry; only the shape of the
  // result is checked.
  const auto directory = dataDirectory();
  EXPECT_TRUE(directory.is_absolute());
  EXPECT_EQ(directory.filename(), "LumaroRemote");
}

}  // namespace
}  // namespace lumaro::remote
