#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "native/platform_host.h"

namespace lumaro::remote::platform {

std::string computerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0 || name[0] == '\0') {
    return "Linux PC";
  }
  name[HOST_NAME_MAX] = '\0';
  return name;
}

std::filesystem::path smokeDataDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  const std::filesystem::path dir =
      base / ("LumaroRemoteWpf-smoke-" + std::to_string(static_cast<long>(::getpid())));

  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(),
                            "Create smoke data directory " + dir.string());
  }
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "Inspect smoke data directory " + dir.string());
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    throw std::runtime_error("Smoke data directory is not a private directory of this user: " +
                             dir.string());
  }
  return dir;
}

}  // namespace lumaro::remote::platform
