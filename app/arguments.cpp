/*
 * Turns the command line, minus the program name, into one Options value or an error message, and
 * builds the help texts printed for it. parseArguments dispatches on the first word: help requests
 * first, then the commands with no or fixed arguments, then list, connect and settings with their
 * option loops. usageText and commandHelp share the same text blocks. helpOf serves both sides: it
 * picks a command's entry in kHelp and tells the parser which words count as commands for `COMMAND
 * --help`.
 */
#include "app/arguments.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace lumaro::remote::app {

namespace {

// Accepts only a whole decimal number from 0 to kMaxWaitSeconds. "2s" leaves ptr short of end,
// "-1" parses but is negative, "3601" is too large, and a value beyond int sets ec, so each of
// these gives nullopt. from_chars also rejects a leading '+' or space.
std::optional<int> parseSeconds(const std::string& text) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 0 || value > kMaxWaitSeconds) {
    return std::nullopt;
  }
  return value;
}

// A failed parse carries no options, only the message.
ParseResult bad(std::string error) { return {std::nullopt, std::move(error)}; }

// The keys the Viewer window takes for itself; every other key goes to the Host.
constexpr const char* kWindowKeys =
    "Keys in the Viewer window:\n"
    "  F11                       full screen on or off\n"
    "  Alt+Shift+F12             end the session and turn this device's Host mode off\n"
    "Closing the window ends the session.\n";

constexpr const char* kPairingAnswer =
    "A pairing question (peer name and six-digit code) is answered with y or yes;\n"
    "anything else, or the end of the input, declines it.\n";

constexpr const char* kConnectOptions =
    "  --view-only               watch only, do not ask for remote control\n"
    "  --no-audio                do not ask for the Host's audio in this run (not saved)\n"
    "  --low-latency             show each picture as soon as the network allows and keep\n"
    "                            less audio buffered, in this run (not saved); smoother\n"
    "                            motion is the default\n"
    "  --wait SECONDS            how long to look for the device (default 30 s)\n";

constexpr const char* kAgentPairing =
    "The agent asks it as a desktop notification with Accept and Decline; without a\n"
    "notification server the question waits up to 120 s for `lumaro-remote pairing accept`\n"
    "or `decline`.\n";

// One entry per command that has its own help: the name helpOf matches, the synopsis printed after
// "usage: lumaro-remote ", and the text below it.
struct Help {
  const char* command;
  const char* synopsis;
  const char* text;
};

// Each command's own help; demo has its own (demo --help).
const Help kHelp[] = {
    {"host", "host [on|off]",
     "Shares this desktop (Host mode on) with the live status line until Ctrl-C, SIGTERM\n"
     "or SIGHUP, which end a running session and close the core cleanly. With on or off,\n"
     "turns the running agent's Host mode on or off and returns.\n"},
    {"list", "list [--wait SECONDS] [--json]",
     "Waits for discovery (default 3 s, at most 3600), then lists the devices found as a\n"
     "table, or as JSON with --json. When discovery itself fails (no DNS-SD service), it\n"
     "says why on stderr and exits 1.\n"},
    {"connect", "connect NAME|ID [--view-only] [--no-audio] [--low-latency] [--wait SECONDS]",
     "Connects to a listed device (a unique prefix of its name, device id or id is enough)\n"
     "and shows its desktop in the Viewer window until the session ends or Ctrl-C.\n"},
    {"status", "status", "Prints the core's status document.\n"},
    {"settings", "settings [--audio on|off] [--low-latency on|off] [--automatic-updates on|off]",
     "Shows the settings, or changes the remote-audio or low-latency preference or the\n"
     "daily automatic update check and saves it.\n"},
    {"update", "update", "Checks now for a newer version and offers it.\n"},
    {"agent", "agent [--host]",
     "Runs in the background as the user's one instance, served on the session bus, until\n"
     "SIGTERM or SIGHUP; with --host, Host mode is on from the start. While it runs, the\n"
     "other commands go through it.\n"},
    {"pairing", "pairing accept|decline",
     "Answers the pairing question the running agent is asking.\n"},
};

// Linear search by exact name. It returns nullptr for any word not in kHelp, such as demo, --smoke
// or the empty string; commandHelp then falls back to usageText, and the parser skips the `COMMAND
// --help` rule.
const Help* helpOf(const std::string& command) {
  const auto* help = std::find_if(std::begin(kHelp), std::end(kHelp),
                                  [&](const Help& entry) { return command == entry.command; });
  return help == std::end(kHelp) ? nullptr : help;
}

}  // namespace

// For example, commandHelp("status") gives "usage: lumaro-remote status\n\nPrints the core's
// status document.\n". connect also gets its options, the pairing answer and the window keys; host
// gets only the pairing answer.
std::string commandHelp(const std::string& command) {
  const Help* help = helpOf(command);
  if (help == nullptr) return usageText();
  std::string text = std::string("usage: lumaro-remote ") + help->synopsis + "\n\n" + help->text;
  if (command == "connect") {
    text +=
        std::string("\nOptions:\n") + kConnectOptions + "\n" + kPairingAnswer + "\n" + kWindowKeys;
  } else if (command == "host") {
    text += std::string("\n") + kPairingAnswer;
  }
  return text;
}

const char* usageText() {
  // Built once on the first call into a function-static string, so the returned pointer stays
  // valid for the rest of the program.
  static const std::string text =
      std::string(
          "usage: lumaro-remote COMMAND [OPTIONS]\n"
          "\n"
          "Commands:\n"
          "  host                      share this desktop (Host mode) until Ctrl-C\n"
          "  list [--wait SECONDS] [--json]\n"
          "                            wait for discovery (default 3 s), then list the devices "
          "found\n"
          "  connect NAME|ID [--view-only] [--no-audio] [--low-latency] [--wait SECONDS]\n"
          "                            connect to a listed device (a unique prefix of its name,\n"
          "                            device id or id is enough; waits up to 30 s for it) and\n"
          "                            show its desktop until the session ends or Ctrl-C\n"
          "  status                    print the status document\n"
          "  settings [--audio on|off] [--low-latency on|off] [--automatic-updates on|off]\n"
          "                            show the settings, or change the remote-audio or\n"
          "                            low-latency preference or the daily automatic update "
          "check\n"
          "  update                    check now for a newer version and offer it\n"
          "  agent [--host]            run in the background as the user's one instance, served\n"
          "                            on the session bus (--host: Host mode on from the start);\n"
          "                            while it runs, the other commands go through it\n"
          "  host on|off               turn the running agent's Host mode on or off\n"
          "  pairing accept|decline    answer the pairing question the agent is asking\n"
          "  demo [--seconds N] [--size WxH] [--screenshot FILE] [--low-latency]\n"
          "                            the remote desktop between two devices on this machine\n"
          "                            (network namespaces, needs root; see demo --help)\n"
          "  --smoke                   open the core in smoke mode (private temporary data\n"
          "                            directory, no network, removed afterwards), print its\n"
          "                            status document, close it\n"
          "  --help                    print this text; COMMAND --help prints that command's\n"
          "                            own help\n"
          "  --version                 print the program's version\n"
          "\n"
          "Options of connect:\n") +
      kConnectOptions + "\n" + kWindowKeys + "\n" + kPairingAnswer + kAgentPairing +
      "\n"
      "Ctrl-C, SIGTERM or SIGHUP ends a running session and closes the core cleanly (its\n"
      "log is written out). Exit status: 0 on success, also when the user ended the session\n"
      "or the session ended with \"Disconnected\" or \"Disconnected by remote device\"; 1\n"
      "when the core or the session failed; 2 for a bad command line; 130 when list, or\n"
      "connect before its session started, was interrupted.\n";
  return text.c_str();
}

// The checks run in a fixed order: help first, so a help request wins over any error later on the
// line, then the fixed-form commands, then the option loops. Every successful return sets
// options.subcommand. waitSeconds stays 0 except for list and connect.
ParseResult parseArguments(const std::vector<std::string>& args) {
  if (args.empty()) return bad("missing command");
  Options options;
  const std::string& command = args.front();
  // Finishes a command that takes no arguments and names the first extra word in the error; for
  // example, {"--version", "x"} gives "unexpected argument 'x'".
  const auto noMore = [&](Subcommand subcommand) -> ParseResult {
    if (args.size() > 1) return bad("unexpected argument '" + args[1] + "'");
    options.subcommand = subcommand;
    return {options, {}};
  };
  if (command == "--help" || command == "-h" || command == "help") {
    // `help COMMAND` as well as `COMMAND --help`.
    if (args.size() == 2 && helpOf(args[1]) != nullptr) {
      options.subcommand = Subcommand::Help;
      options.helpCommand = args[1];
      return {options, {}};
    }
    return noMore(Subcommand::Help);
  }
  // `COMMAND --help` asks for that command's help, whatever else is on the line.
  if (helpOf(command) != nullptr &&
      std::any_of(args.begin() + 1, args.end(),
                  [](const std::string& arg) { return arg == "--help" || arg == "-h"; })) {
    options.subcommand = Subcommand::Help;
    options.helpCommand = command;
    return {options, {}};
  }
  if (command == "--version") return noMore(Subcommand::Version);
  if (command == "--smoke") return noMore(Subcommand::Smoke);
  // Only host with exactly on or off sets hostSwitch. Any other form falls to the bare host below,
  // which rejects extra words, so hostSwitch stays empty for bare host.
  if (command == "host" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
    options.subcommand = Subcommand::Host;
    options.hostSwitch = args[1] == "on";
    return {options, {}};
  }
  if (command == "host") return noMore(Subcommand::Host);
  if (command == "agent") {
    options.subcommand = Subcommand::Agent;
    for (std::size_t i = 1; i < args.size(); ++i) {
      // --host may appear once; a second --host, or any other word, is an unexpected argument.
      if (args[i] != "--host" || options.agentHostMode) {
        return bad("unexpected argument '" + args[i] + "'");
      }
      options.agentHostMode = true;
    }
    return {options, {}};
  }
  if (command == "pairing") {
    // One message covers a missing answer, an extra word and an unknown answer.
    if (args.size() != 2 || (args[1] != "accept" && args[1] != "decline")) {
      return bad("pairing needs accept or decline");
    }
    options.subcommand = Subcommand::Pairing;
    options.pairingAccept = args[1] == "accept";
    return {options, {}};
  }
  if (command == "status") return noMore(Subcommand::Status);
  if (command == "update") return noMore(Subcommand::Update);

  if (command == "list" || command == "connect") {
    const bool list = command == "list";
    options.subcommand = list ? Subcommand::List : Subcommand::Connect;
    // The default is set before the loop, so a --wait found in it overrides the default: 3 s for
    // list, 30 s for connect.
    options.waitSeconds = list ? kDefaultListWaitSeconds : kDefaultConnectWaitSeconds;
    bool waitGiven = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& arg = args[i];
      // The value is the next word, and ++i skips past it. --wait as the last word gets the
      // shorter message, while a bad value gets the message with the range.
      if (arg == "--wait") {
        if (waitGiven) return bad("--wait given twice");
        if (i + 1 == args.size()) return bad("--wait needs a number of seconds");
        const auto seconds = parseSeconds(args[++i]);
        if (!seconds) return bad("--wait needs a number of seconds from 0 to 3600");
        options.waitSeconds = *seconds;
        waitGiven = true;
      } else if (list && arg == "--json") {
        options.json = true;
      } else if (!list && arg == "--view-only") {
        options.viewOnly = true;
      } else if (!list && arg == "--no-audio") {
        options.noAudio = true;
      } else if (!list && arg == "--low-latency") {
        options.lowLatency = true;
      } else if (!list && !arg.starts_with("-") && options.target.empty() && !arg.empty()) {
        options.target = arg;
      } else if (!list && arg.empty()) {
        return bad("the device name must not be empty");
      } else {
        return bad("unexpected argument '" + arg + "'");
      }
    }
    // Flags alone are not enough for connect, so {"connect", "--view-only"} fails here.
    if (!list && options.target.empty()) return bad("connect needs a device name or id");
    return {options, {}};
  }

  if (command == "settings") {
    options.subcommand = Subcommand::Settings;
    // Words are read as name and value pairs, stepping by two. setting points at the Options field
    // the name selects, so one code path fills all three settings.
    for (std::size_t i = 1; i < args.size(); i += 2) {
      const std::string& name = args[i];
      std::optional<bool>* setting = name == "--audio"               ? &options.audio
                                     : name == "--low-latency"       ? &options.lowLatencySetting
                                     : name == "--automatic-updates" ? &options.automaticUpdates
                                                                     : nullptr;
      if (setting == nullptr) return bad("unexpected argument '" + name + "'");
      // The value is checked before the duplicate. So {"--audio", "on", "--audio", "maybe"}
      // reports "--audio needs on or off", not "given twice". A lone word after a pair, such as
      // "now", is read as a name and reported as unexpected.
      if (i + 1 == args.size() || (args[i + 1] != "on" && args[i + 1] != "off")) {
        return bad(name + " needs on or off");
      }
      if (setting->has_value()) return bad(name + " given twice");
      *setting = args[i + 1] == "on";
    }
    return {options, {}};
  }
  // Reached by any first word not matched above, including options other than --help, -h,
  // --version and --smoke.
  return bad("unknown command '" + command + "'");
}

}  // namespace lumaro::remote::app
