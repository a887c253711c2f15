#pragma once

// The command line of lumaro-remote: one subcommand and its options, parsed without
// touching the library so that a mistyped line never opens the data directory.

#include <optional>
#include <string>
#include <vector>

namespace lumaro::remote::app {

enum class Subcommand {
  Help,
  Version,
  Smoke,
  Host,
  List,
  Connect,
  Status,
  Settings,
  Update,
  Agent,
  Pairing
};

struct Options {
  Subcommand subcommand = Subcommand::Help;
  // Help: the command whose help was asked for (`COMMAND --help`); empty for the whole.
  std::string helpCommand;
  // list, connect: how long to wait for discovery, in seconds.
  int waitSeconds = 0;
  // list: JSON instead of a table.
  bool json = false;
  // connect: the name, device id or id (or a unique prefix of one of them).
  std::string target;
  bool viewOnly = false;
  bool noAudio = false;
  bool lowLatency = false;  // this run only
  // settings: the new audio and low-latency preferences, when given.
  std::optional<bool> audio;
  std::optional<bool> lowLatencySetting;
  // settings: the new automatic-update choice, when given.
  std::optional<bool> automaticUpdates;
  // agent: Host mode on from the start (--host).
  bool agentHostMode = false;
  // host on|off: switch the running agent's Host mode and return.
  std::optional<bool> hostSwitch;
  // pairing accept|decline: the answer to the waiting pairing question.
  bool pairingAccept = false;
};

inline constexpr int kDefaultListWaitSeconds = 3;
inline constexpr int kDefaultConnectWaitSeconds = 30;
inline constexpr int kMaxWaitSeconds = 3600;

struct ParseResult {
  std::optional<Options> options;  // empty on a bad command line
  std::string error;               // what was wrong, for stderr
};

// argv without the program name.
ParseResult parseArguments(const std::vector<std::string>& args);

// The usage text printed by --help (stdout) and after a bad command line (stderr).
const char* usageText();

// The help of one command (`lumaro-remote COMMAND --help`); the usage text for a name
// that is no command.
std::string commandHelp(const std::string& command);

}  // namespace lumaro::remote::app
