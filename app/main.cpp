// lumaro-remote: the front end of Lumaro Remote. It drives the core only through its C
// interface; see usageText() for the commands.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/commands/agent_commands.h"
#include "app/commands/commands.h"
#include "app/demo/demo_command.h"
#include "app/native_client.h"
#include "app/stop_signals.h"
#include "lumaro_remote_native.h"

namespace {

using namespace lumaro::remote::app;

// The core's smoke check: open in smoke mode, print the status document, close.
int runSmoke() {
  std::printf("Lumaro Remote core, interface version %d\n", lmr_api_version());
  NativeClient core(true);
  std::printf("%s\n", core.snapshotText().c_str());
  core.close();
  std::printf("Smoke run passed\n");
  return 0;
}

int run(const Options& options) {
  if (options.subcommand == Subcommand::Smoke) return runSmoke();
  installStopSignals();
  if (options.subcommand == Subcommand::Agent) return runAgent(options);
  // Through the running agent when there is one, so that every front end sees the one
  // instance of the user.
  const std::unique_ptr<NativeClient> client = openFrontEnd();
  NativeClient& core = *client;
  int status = 0;
  switch (options.subcommand) {
    case Subcommand::Host:
      status = runHostCommand(core, options);
      break;
    case Subcommand::List:
      status = runList(core, options);
      break;
    case Subcommand::Connect:
      status = runConnectCommand(core, options);
      break;
    case Subcommand::Status:
      status = runStatusCommand(core);
      break;
    case Subcommand::Settings:
      status = runSettings(core, options);
      break;
    case Subcommand::Update:
      status = runUpdate(core);
      break;
    case Subcommand::Pairing:
      status = runPairing(core, options);
      break;
    default:
      return 2;
  }
  // Closing stops the service and writes out the log; a failure there is reported.
  core.close();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The demo parses its own options and runs as a script of its own; its two helpers
  // are run by that script.
  if (argc >= 2) {
    const std::string command = argv[1];
    const std::vector<std::string> rest(argv + 2, argv + argc);
    if (command == "demo") return runDemoCommand(argv[0], rest);
    if (command == "_demo-desktop") return runDemoDesktop();
    if (command == "_demo-screenshot") return runDemoScreenshot(rest);
  }
  const ParseResult parsed = parseArguments({argv + 1, argv + argc});
  if (!parsed.options) {
    std::fprintf(stderr, "lumaro-remote: %s\n%s", parsed.error.c_str(), usageText());
    return 2;
  }
  if (parsed.options->subcommand == Subcommand::Help) {
    std::fputs(usageText(), stdout);
    return 0;
  }
  if (parsed.options->subcommand == Subcommand::Version) {
    std::printf("lumaro-remote %s (core interface %d)\n", LUMARO_VERSION, lmr_api_version());
    return 0;
  }
  try {
    return run(*parsed.options);
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "lumaro-remote: %s\n", error.what());
    return 1;
  }
}
