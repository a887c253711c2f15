// lumaro-remote-update-helper: installs a Lumaro Remote update as root, started through
// pkexec by the updater. It trusts nothing it is handed: the file is opened without
// following links and copied into a root-owned folder, and only that copy is checked
// (the Ed25519 signature against the key compiled in here, the package name, a version
// newer than the installed one) and handed to apt, which resolves its dependencies.
//
// usage: lumaro-remote-update-helper --started-by-updater <package.deb> <signature>
// Exit status 0 when the update was installed; 1 and one line on stderr otherwise.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "updates/installer_launcher.h"
#include "updates/update_config.h"
#include "updates/update_signature.h"

#ifndef LUMARO_HELPER_PUBLIC_KEY
// Builds can set the signing key and the work folder as macros; install checks the key through
// updateConfigProblem before doing anything else.
#define LUMARO_HELPER_PUBLIC_KEY ""
#endif
#ifndef LUMARO_HELPER_WORK_DIRECTORY
#define LUMARO_HELPER_WORK_DIRECTORY "/var/lib/lumaro-remote/updates"
#endif

namespace {

namespace fs = std::filesystem;
using lumaro::remote::base::UniqueFd;

// 2^30 bytes; both the size from fstat and the bytes actually read must stay within it.
constexpr off_t kPackageLimit = off_t{1} << 30;  // 1 GiB

// Each refusal is an exception that main catches, prints as one line on stderr and turns into exit
// status 1.
[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

// Runs a program of the system (absolute path, a clean environment); its exit status and,
// when wanted, its standard output.
int run(const std::vector<std::string>& command, std::string* output = nullptr) {
  // The pipe is made only when output is wanted. Both ends close on exec, while the child's copy
  // made by dup2 onto standard output stays open.
  int pipe[2] = {-1, -1};
  if (output != nullptr && ::pipe2(pipe, O_CLOEXEC) != 0) refuse("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  std::vector<char*> argv;
  // argv needs writable char pointers, so the command is copied first.
  std::vector<std::string> words = command;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The child gets only this fixed environment, never the caller's. The C locale keeps tool output
  // unlocalised, and the noninteractive frontend keeps dpkg and apt from prompting.
  std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::string frontend = "DEBIAN_FRONTEND=noninteractive";
  std::string lang = "LC_ALL=C";
  char* environment[] = {path.data(), frontend.data(), lang.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn does not search PATH, so every command must start with an absolute path.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so the read loop sees end of file once the child exits.
  if (output != nullptr) ::close(pipe[1]);
  if (spawned != 0) {
    if (output != nullptr) ::close(pipe[0]);
    refuse("cannot run " + command[0]);
  }
  if (output != nullptr) {
    char buffer[4096];
    ssize_t n = 0;
    // Reads until end of file or a real error and retries on EINTR. It stops gathering once more
    // than 64 KiB has arrived.
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) output->append(buffer, static_cast<std::size_t>(n));
      if (output->size() > 65536) break;
    }
    ::close(pipe[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) refuse("wait failed");
  }
  // A child ended by a signal reports 128, which callers treat as failure like any other non-zero
  // status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Strips trailing newlines and spaces, so "0.8.0\n" becomes "0.8.0".
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Copies the caller's file, opened without following a link, into a new root-owned file.
fs::path copyIn(const fs::path& source) {
  // O_NONBLOCK keeps the open from waiting on a FIFO before fstat rejects it. With O_NOFOLLOW, a
  // link as the final path part fails with ELOOP.
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) {
    refuse(errno == ELOOP ? "the package is a symbolic link" : "cannot open the package");
  }
  struct stat info {};
  // fstat on the open descriptor inspects the very file that is then read, not the path again.
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) refuse("not a regular file");
  // The size must lie between 1 byte and kPackageLimit.
  if (info.st_size <= 0 || info.st_size > kPackageLimit) refuse("package size out of range");

  const fs::path folder = LUMARO_HELPER_WORK_DIRECTORY;
  std::error_code error;
  // The error is ignored here; the lstat check below decides whether the folder is usable.
  fs::create_directories(folder, error);
  struct stat folderInfo {};
  // lstat rejects a symbolic link in place of the folder, and the folder must be owned by root.
  if (::lstat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) ||
      folderInfo.st_uid != 0) {
    refuse("work folder is not a root-owned directory");
  }
  ::chmod(folder.c_str(), 0700);
  const fs::path copy = folder / "update.deb";
  // Any earlier copy is removed first, so the exclusive create succeeds. O_EXCL with O_NOFOLLOW
  // then refuses anything placed at that name in between.
  fs::remove(copy, error);
  const UniqueFd out(
      ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) refuse("cannot create the copy");
  char buffer[65536];
  off_t total = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse("cannot read the package");
    if (n == 0) break;
    // The bytes are counted again because the file can grow after fstat reported its size.
    total += n;
    if (total > kPackageLimit) refuse("package size out of range");
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out.get(), buffer + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) refuse("cannot write the copy");
      written += w;
    }
  }
  // The copy is made durable before it is checked and installed.
  if (::fsync(out.get()) != 0) refuse("cannot write the copy");
  return copy;
}

// The order is key, extension, copy, signature, package name, installed version, version order,
// apt. Every check after copyIn reads only the root-owned copy, never the caller's file.
void install(const fs::path& source, const std::string& signature) {
  const std::string key = LUMARO_HELPER_PUBLIC_KEY;
  lumaro::remote::UpdateConfig config;
  config.appcastUrl = "https://configured.invalid/key";  // only the key is checked here
  config.publicKey = key;
  if (lumaro::remote::updateConfigProblem(config)) refuse("no update signing key in this build");
  // The extension is taken from the caller's path and checked before any file is opened.
  if (source.extension() != ".deb") refuse("not a .deb package");

  const fs::path copy = copyIn(source);
  // Removes the copy on every way out of install, whether it was installed or refused.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } cleanup{copy};

  if (!lumaro::remote::verifyUpdateSignature(copy, signature, key)) {
    refuse("the Ed25519 signature does not match");
  }
  std::string name;
  std::string version;
  // dpkg-deb reads the Package and Version fields from the copy's control data; either call
  // failing means it is not a Debian package.
  if (run({"/usr/bin/dpkg-deb", "--showformat=${Package}", "--show", copy.string()}, &name) != 0 ||
      run({"/usr/bin/dpkg-deb", "--showformat=${Version}", "--show", copy.string()}, &version) !=
          0) {
    refuse("not a Debian package");
  }
  if (trimmed(name) != "lumaro-remote") refuse("not a lumaro-remote package");
  std::string installed;
  // dpkg-query exits non-zero when lumaro-remote is unknown, and an empty version is refused as
  // well.
  if (run({"/usr/bin/dpkg-query", "--showformat=${Version}", "--show", "lumaro-remote"},
          &installed) != 0 ||
      trimmed(installed).empty()) {
    refuse("lumaro-remote is not installed");
  }
  // dpkg --compare-versions exits 0 only when the relation holds, and "gt" is strict: a copy at
  // 0.8.0 over an installed 0.8.0 is refused.
  if (run({"/usr/bin/dpkg", "--compare-versions", trimmed(version), "gt", trimmed(installed)}) !=
      0) {
    refuse("version " + trimmed(version) + " is not newer than the installed " +
           trimmed(installed));
  }
  // Given the path of a local .deb, apt-get installs it and pulls in its dependencies; -y answers
  // any prompt and -q keeps the output short.
  if (run({"/usr/bin/apt-get", "install", "-y", "-q", "--no-install-recommends", copy.string()}) !=
      0) {
    refuse("apt could not install the package");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The helper needs exactly the flag, a package path and a signature; anything else exits 2 after
  // printing its usage.
  if (argc != 4 || std::strcmp(argv[1], lumaro::remote::kStartedByUpdater) != 0) {
    std::fprintf(stderr,
                 "usage: lumaro-remote-update-helper %s <package.deb> <signature>\n"
                 "(started by Lumaro Remote's updater only)\n",
                 lumaro::remote::kStartedByUpdater);
    return 2;
  }
  // Root is checked before any file is opened.
  if (::geteuid() != 0) {
    std::fprintf(stderr, "lumaro-remote-update-helper: must run as root (through pkexec)\n");
    return 1;
  }
  try {
    install(argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumaro-remote-update-helper: update refused: %s\n", error.what());
    return 1;
  }
  std::printf("lumaro-remote-update-helper: update installed\n");
  return 0;
}
