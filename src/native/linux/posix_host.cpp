#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/private_directory.h"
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
  const std::filesystem::path root = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  const std::filesystem::path dir =
      root / ("LumaroRemoteWpf-smoke-" + std::to_string(static_cast<long>(::getpid())));

  // A private folder of this user: never a planted link or another user's folder.
  if (const int error = base::makePrivateDirectory(dir)) {
    throw std::system_error(error, std::generic_category(),
                            "Create smoke data directory " + dir.string());
  }
  return dir;
}

}  // namespace lumaro::remote::platform
