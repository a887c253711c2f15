/*
 * Checks parseArguments and the help texts with table-driven googletest cases. Each row gives a
 * command line and the Options fields, or the exact error message, it must produce. SCOPED_TRACE
 * prints the row's arguments, so a failing expectation names its command line. Good lines, help
 * requests, bad lines and the agent commands each have a test of their own.
 */
#include "app/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaro::remote::app {
namespace {

using Args = std::vector<std::string>;

TEST(Arguments, GoodCommandLinesGiveTheirOptions) {
  // Rows fill these fields by position through aggregate initialization. lowLatency and
  // lowLatencySetting have defaults, so rows that do not concern them can stop after audio.
  struct Case {
    Args args;
    Subcommand subcommand;
    int wait;
    bool json;
    std::string target;
    bool viewOnly, noAudio;
    std::optional<bool> audio;
    bool lowLatency = false;
    std::optional<bool> lowLatencySetting = {};
  };
  // In the row for `settings --low-latency on --audio off`, the last three values are audio false,
  // lowLatency false and lowLatencySetting true. This shows that the per-run flag and the saved
  // setting are separate fields.
  const Case cases[] = {
      {{"--help"}, Subcommand::Help, 0, false, "", false, false, {}},
      {{"--version"}, Subcommand::Version, 0, false, "", false, false, {}},
      {{"--smoke"}, Subcommand::Smoke, 0, false, "", false, false, {}},
      {{"host"}, Subcommand::Host, 0, false, "", false, false, {}},
      {{"status"}, Subcommand::Status, 0, false, "", false, false, {}},
      {{"list"}, Subcommand::List, kDefaultListWaitSeconds, false, "", false, false, {}},
      {{"list", "--json", "--wait", "0"}, Subcommand::List, 0, true, "", false, false, {}},
      {{"list", "--wait", "3600"}, Subcommand::List, 3600, false, "", false, false, {}},
      {{"connect", "office"},
       Subcommand::Connect,
       kDefaultConnectWaitSeconds,
       false,
       "office",
       false,
       false,
       {}},
      {{"connect", "--no-audio", "of", "--view-only", "--wait", "9"},
       Subcommand::Connect,
       9,
       false,
       "of",
       true,
       true,
       {}},
      {{"settings"}, Subcommand::Settings, 0, false, "", false, false, {}},
      {{"settings", "--audio", "on"}, Subcommand::Settings, 0, false, "", false, false, true},
      {{"settings", "--audio", "off"}, Subcommand::Settings, 0, false, "", false, false, false},
      {{"connect", "office", "--low-latency"},
       Subcommand::Connect,
       kDefaultConnectWaitSeconds,
       false,
       "office",
       false,
       false,
       {},
       true},
      {{"settings", "--low-latency", "on", "--audio", "off"},
       Subcommand::Settings,
       0,
       false,
       "",
       false,
       false,
       false,
       false,
       true},
      {{"update"}, Subcommand::Update, 0, false, "", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseResult result = parseArguments(c.args);
    // ASSERT stops this row when parsing fails and prints the parser's error; otherwise the field
    // checks would dereference an empty optional.
    ASSERT_TRUE(result.options) << result.error;
    EXPECT_EQ(result.options->subcommand, c.subcommand);
    EXPECT_EQ(result.options->waitSeconds, c.wait);
    EXPECT_EQ(result.options->json, c.json);
    EXPECT_EQ(result.options->target, c.target);
    EXPECT_EQ(result.options->viewOnly, c.viewOnly);
    EXPECT_EQ(result.options->noAudio, c.noAudio);
    EXPECT_EQ(result.options->audio, c.audio);
    EXPECT_EQ(result.options->lowLatency, c.lowLatency);
    EXPECT_EQ(result.options->lowLatencySetting, c.lowLatencySetting);
  }
  // automaticUpdates has no column in Case, so it is checked here; giving only that setting leaves
  // audio empty.
  const ParseResult both = parseArguments({"settings", "--automatic-updates", "off"});
  ASSERT_TRUE(both.options);
  EXPECT_EQ(both.options->automaticUpdates, false);
  EXPECT_FALSE(both.options->audio);
}

TEST(Arguments, CommandHelpIsAskedForAnywhereOnTheLineAndNamesTheCommand) {
  // Each pair is a command line and the helpCommand it must give; "--help" alone gives the empty
  // name.
  const std::pair<Args, std::string> cases[] = {
      {{"list", "--help"}, "list"},
      {{"connect", "--help"}, "connect"},  // no device name needed for the help
      {{"connect", "office", "-h"}, "connect"},
      {{"settings", "--audio", "--help"}, "settings"},
      {{"host", "--help"}, "host"},
      {{"status", "--help"}, "status"},
      {{"update", "--help"}, "update"},
      {{"help", "settings"}, "settings"},
      {{"--help"}, ""},
  };
  for (const auto& [args, command] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ParseResult result = parseArguments(args);
    ASSERT_TRUE(result.options) << result.error;
    EXPECT_EQ(result.options->subcommand, Subcommand::Help);
    EXPECT_EQ(result.options->helpCommand, command);
    // rfind from position 0 can only match at the start, so this is a prefix test: the command's
    // synopsis, or "COMMAND" from usageText for the empty name, which has no kHelp entry.
    const std::string help = commandHelp(command);
    EXPECT_EQ(help.rfind("usage: lumaro-remote " + (command.empty() ? "COMMAND" : command), 0), 0u)
        << help;
  }
  // The window's own keys are told where the window is met.
  for (const std::string& help : {std::string(usageText()), commandHelp("connect")}) {
    // Both texts include kWindowKeys, so both must show the full-screen and exit keys.
    EXPECT_NE(help.find("F11 "), std::string::npos) << help;
    EXPECT_NE(help.find("Alt+Shift+F12 "), std::string::npos) << help;
  }
  // help followed by a word that is no command is rejected rather than falling back to the full
  // usage.
  EXPECT_FALSE(parseArguments({"help", "frobnicate"}).options);
}

TEST(Arguments, BadCommandLinesSayWhatIsWrong) {
  // Errors are compared as exact strings, so any change to a message's wording must be made here
  // as well.
  const std::pair<Args, std::string> cases[] = {
      {{}, "missing command"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"host", "now"}, "unexpected argument 'now'"},
      {{"--version", "x"}, "unexpected argument 'x'"},
      {{"list", "--wait"}, "--wait needs a number of seconds"},
      {{"list", "--wait", "-1"}, "--wait needs a number of seconds from 0 to 3600"},
      {{"list", "--wait", "3601"}, "--wait needs a number of seconds from 0 to 3600"},
      {{"list", "--wait", "2s"}, "--wait needs a number of seconds from 0 to 3600"},
      {{"list", "--wait", "1", "--wait", "2"}, "--wait given twice"},
      {{"list", "office"}, "unexpected argument 'office'"},
      {{"list", "--view-only"}, "unexpected argument '--view-only'"},
      {{"connect"}, "connect needs a device name or id"},
      {{"connect", "--view-only"}, "connect needs a device name or id"},
      {{"connect", ""}, "the device name must not be empty"},
      {{"connect", "a", "b"}, "unexpected argument 'b'"},
      {{"connect", "a", "--json"}, "unexpected argument '--json'"},
      {{"settings", "--audio"}, "--audio needs on or off"},
      {{"settings", "--audio", "yes"}, "--audio needs on or off"},
      {{"settings", "--audio", "on", "now"}, "unexpected argument 'now'"},
      {{"settings", "--json"}, "unexpected argument '--json'"},
      {{"settings", "--low-latency", "1"}, "--low-latency needs on or off"},
      {{"settings", "--audio", "on", "--audio", "off"}, "--audio given twice"},
      {{"list", "--low-latency"}, "unexpected argument '--low-latency'"},
      {{"settings", "--automatic-updates"}, "--automatic-updates needs on or off"},
      {{"settings", "--automatic-updates", "1"}, "--automatic-updates needs on or off"},
      {{"update", "now"}, "unexpected argument 'now'"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ParseResult result = parseArguments(args);
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.error, error);
  }
}

// The agent's commands: agent [--host], host on|off, pairing accept|decline.
TEST(Arguments, AgentHostSwitchAndPairingAnswer) {
  // One --host turns agentHostMode on; bare agent leaves it false.
  const auto agent = parseArguments({"agent", "--host"});
  ASSERT_TRUE(agent.options) << agent.error;
  EXPECT_EQ(agent.options->subcommand, Subcommand::Agent);
  EXPECT_TRUE(agent.options->agentHostMode);
  EXPECT_FALSE(parseArguments({"agent"}).options->agentHostMode);
  // host with on or off gives hostSwitch a value, while bare host leaves it empty; that difference
  // is what separates the two forms of host.
  EXPECT_EQ(parseArguments({"host", "off"}).options->hostSwitch, false);
  EXPECT_EQ(parseArguments({"host", "on"}).options->hostSwitch, true);
  EXPECT_FALSE(parseArguments({"host"}).options->hostSwitch.has_value());
  const auto accept = parseArguments({"pairing", "accept"});
  ASSERT_TRUE(accept.options) << accept.error;
  EXPECT_EQ(accept.options->subcommand, Subcommand::Pairing);
  EXPECT_TRUE(accept.options->pairingAccept);
  EXPECT_FALSE(parseArguments({"pairing", "decline"}).options->pairingAccept);

  // These rows check only the error text, not whether options is empty.
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"agent", "--host", "--host"}, "unexpected argument '--host'"},
      {{"agent", "now"}, "unexpected argument 'now'"},
      {{"host", "maybe"}, "unexpected argument 'maybe'"},
      {{"pairing"}, "pairing needs accept or decline"},
      {{"pairing", "yes"}, "pairing needs accept or decline"},
  };
  for (const auto& [args, error] : bad) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(parseArguments(args).error, error);
  }
}

}  // namespace
}  // namespace lumaro::remote::app
