// lumaro-remote: the front end of Lumaro Remote. It drives the core only through its C
// interface; see usageText() for the commands.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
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

// The private temporary folder the core made for this process's smoke run, found from
// its log folder; nothing when that is not the folder named after this process.
std::filesystem::path smokeFolderOf(const std::string& logDirectory) {
  const std::filesystem::path folder = std::filesystem::path(logDirectory).parent_path();
  const std::string own = "LumaroRemoteWpf-smoke-" + std::to_string(static_cast<long>(::getpid()));
  return folder.filename() == own ? folder : std::filesystem::path();
}

// The core's smoke check: open in smoke mode, print the status document, close. The
// temporary folder goes afterwards, also when the check failed: a smoke run leaves
// nothing behind.
int runSmoke() {
  std::printf("Lumaro Remote core, interface version %d\n", lmr_api_version());
  struct FolderRemoval {
    std::filesystem::path folder;
    ~FolderRemoval() {
      std::error_code ignored;
      if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
  } removal;  // destroyed after the core, which writes its log there when it closes
  NativeClient core(true);
  removal.folder = smokeFolderOf(core.snapshot().logDirectory);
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
  // The user's character set, which the window system's texts (the Viewer window's
  // title) go through; numbers keep the C form in every text the program and the core
  // write (the status document, logs, protocol texts).
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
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
    std::fputs(commandHelp(parsed.options->helpCommand).c_str(), stdout);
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
