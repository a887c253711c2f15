// Starts the root helper through pkexec and waits for its verdict.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "updates/installer_launcher.h"

extern char** environ;

namespace lumaro::remote {

// The returned launcher holds no state; each call starts its own pkexec.
InstallerLauncher makePkexecLauncher() {
  return [](const std::filesystem::path& package, const std::string& signature) {
    // A missing or non-executable helper answers false without involving pkexec.
    if (::access(kUpdateHelperPath, X_OK) != 0) return false;
    std::string pkexec = "/usr/bin/pkexec";
    std::string helper = kUpdateHelperPath;
    std::string fromUpdater = kStartedByUpdater;
    std::string file = package.string();
    std::string signed_ = signature;
    // posix_spawn takes non-const char pointers, so the arguments are copied into local strings
    // that live until the spawn.
    std::vector<char*> argv = {pkexec.data(), helper.data(),  fromUpdater.data(),
                               file.data(),   signed_.data(), nullptr};
    pid_t pid = -1;
    // pkexec receives this process's environment. posix_spawn returns an error number instead of
    // setting errno.
    if (::posix_spawn(&pid, pkexec.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return false;
    }
    // Only a normal exit with status 0 counts as installed; a signal or any non-zero status
    // answers false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
}

}  // namespace lumaro::remote
