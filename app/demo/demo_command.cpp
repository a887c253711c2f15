/*
 * Implements the demo command and the two hidden helpers that the demo script runs back through
 * this program. runDemoCommand parses its options, refuses to run without root, finds demo.sh
 * beside the installed program or in the source tree, and replaces itself with bash running that
 * script. runDemoDesktop draws the Host's desktop until a signal sets the shared stopDrawing flag.
 * runDemoScreenshot saves a display as a PNG owned by the sudo user.
 */
#include "app/demo/demo_command.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "app/demo/animated_desktop.h"
#include "app/demo/screenshot.h"

namespace lumaro::remote::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDemoUsage =
    "usage: lumaro-remote demo [--seconds N] [--size WxH] [--screenshot FILE] [--low-latency]\n"
    "  --seconds N        how long the Viewer stays connected (5 to 3600, default 20)\n"
    "  --size WxH         the Host's desktop size (default 1280x720)\n"
    "  --screenshot FILE  save the Viewer's display as a PNG near the end (always done,\n"
    "                     to ./lumaro-demo.png, when there is no display)\n"
    "  --low-latency      the Viewer connects in the low-latency mode\n";

// Only 1 to 5 decimal digits pass, so std::stoul can neither throw nor overflow (at most 99999)
// before the range check. Signs, spaces and empty text give none.
std::optional<unsigned> number(const std::string& text, unsigned low, unsigned high) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
    return std::nullopt;
  }
  const unsigned value = static_cast<unsigned>(std::stoul(text));
  if (value < low || value > high) return std::nullopt;
  return value;
}

int badArguments(const std::string& why) {
  std::cerr << "lumaro-remote demo: " << why << "\n" << kDemoUsage;
  return 2;
}

// The folder holding demo.sh and the test-bed scripts: installed beside the program
// (<prefix>/share/lumaro-remote), else the source tree this program was built from.
std::optional<fs::path> scriptsFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    // For example, /usr/bin/lumaro-remote has the grandparent /usr, which leads to
    // /usr/share/lumaro-remote.
    const fs::path installed = self.parent_path().parent_path() / "share" / "lumaro-remote";
    if (fs::exists(installed / "demo.sh", error)) return installed;
  }
  const fs::path source = LUMARO_DEMO_SOURCE_DIR;
  if (fs::exists(source / "app" / "demo" / "demo.sh", error)) return source;
  return std::nullopt;
}

// Written by the signal handler and read by the drawing loop; being atomic lets the handler set it
// while the loop polls it.
std::atomic<bool> stopDrawing = false;

}  // namespace

int runDemoCommand(const std::string& program, const std::vector<std::string>& args) {
  unsigned seconds = 20;
  unsigned width = 1280;
  unsigned height = 720;
  std::string screenshot;
  std::string connectOption;  // passed on to the Viewer's connect
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Help is answered before the root check, so any user can read it.
    if (option == "--help" || option == "-h") {
      std::cout << kDemoUsage;
      return 0;
    }
    if (option == "--low-latency") {
      connectOption = option;
      continue;
    }
    // Every other option takes a value, so a last word with nothing after it fails here, known
    // option or not.
    if (i + 1 >= args.size()) return badArguments("unknown option or missing value: " + option);
    const std::string& value = args[++i];
    if (option == "--seconds") {
      const auto parsed = number(value, 5, 3600);
      if (!parsed) return badArguments("--seconds takes a whole number from 5 to 3600");
      seconds = *parsed;
    } else if (option == "--size") {
      // Splits at the first 'x', and both halves must be in range. Clearing the low bit then
      // rounds odd sizes down: 1281x721 becomes 1280x720, and the even minimum 64 stays 64.
      const auto x = value.find('x');
      const auto w = x == value.npos ? std::nullopt : number(value.substr(0, x), 64, 7680);
      const auto h = x == value.npos ? std::nullopt : number(value.substr(x + 1), 64, 4320);
      if (!w || !h) return badArguments("--size takes WIDTHxHEIGHT, 64x64 to 7680x4320");
      // Even sizes: the desktop is encoded as 4:2:0 pictures.
      width = *w & ~1u;
      height = *h & ~1u;
    } else if (option == "--screenshot") {
      // Resolved against the current directory now, so the path the script receives does not
      // depend on where the script runs.
      screenshot = fs::absolute(value).string();
    } else {
      return badArguments("unknown option: " + option);
    }
  }
  if (::geteuid() != 0) {
    std::cerr << "lumaro-remote demo: needs root, to create the two devices' network "
                 "namespaces (try: sudo lumaro-remote demo)\n";
    return 1;
  }
  const auto folder = scriptsFolder();
  if (!folder) {
    std::cerr << "lumaro-remote demo: demo.sh is missing from this installation\n";
    return 1;
  }
  // The folder is the install folder exactly when demo.sh lies directly in it; otherwise it is the
  // source tree, with the script and the test bed below it.
  const bool installed = fs::exists(*folder / "demo.sh");
  const std::string script = (installed ? *folder / "demo.sh" : *folder / "app/demo/demo.sh");
  const std::string bed = installed ? folder->string() : (*folder / "testing").string();
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) self = program;
  // Empty screenshot and connectOption strings are still passed as empty arguments, so every value
  // keeps its position for the script.
  const std::string secondsText = std::to_string(seconds);
  const std::string widthText = std::to_string(width);
  const std::string heightText = std::to_string(height);
  ::execlp("bash", "bash", script.c_str(), self.c_str(), secondsText.c_str(), widthText.c_str(),
           heightText.c_str(), screenshot.c_str(), bed.c_str(), connectOption.c_str(),
           static_cast<char*>(nullptr));
  // Reached only when execlp fails; on success bash replaces this process and the script's exit
  // status becomes the command's.
  std::cerr << "lumaro-remote demo: cannot run bash\n";
  return 1;
}

int runDemoDesktop() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::cerr << "lumaro-remote: _demo-desktop needs DISPLAY\n";
    return 1;
  }
  struct sigaction action {};
  // A captureless lambda converts to the plain function pointer that sa_handler needs; the rest of
  // action is zeroed, giving no flags and an empty mask.
  action.sa_handler = [](int) { stopDrawing = true; };
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return runAnimatedDesktop(display, stopDrawing);
}

int runDemoScreenshot(const std::vector<std::string>& args) {
  const char* display = std::getenv("DISPLAY");
  if (args.size() != 1 || display == nullptr || *display == '\0') {
    std::cerr << "usage: DISPLAY=:N lumaro-remote _demo-screenshot FILE\n";
    return 2;
  }
  // Run through sudo, the picture belongs to the user who asked for it.
  const std::string failure = saveScreenshot(display, args[0], sudoUser());
  if (!failure.empty()) {
    std::cerr << "lumaro-remote: " << failure << "\n";
    return 1;
  }
  return 0;
}

}  // namespace lumaro::remote::app
