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

std::optional<std::string> hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) {
    return std::nullopt;
  }
  name[HOST_NAME_MAX] = '\0';
  return std::string(name);
}

std::filesystem::path smokeDataDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path root = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  const std::filesystem::path dir =
      root / ("LumaroRemoteWpf-smoke-" + std::to_string(static_cast<long>(::getpid())));

  // The temporary folder is shared: a link, another user's folder or one left open to
  // others may have been prepared there, and none of them is used.
  const int error = base::makePrivateDirectory(dir, base::LooserDirectory::Refuse);
  if (error == ENOTDIR || error == EPERM || error == EACCES) {
    throw std::runtime_error("Smoke data directory is not a private directory of this user: " +
                             dir.string());
  }
  if (error != 0) {
    throw std::system_error(error, std::generic_category(),
                            "Create smoke data directory " + dir.string());
  }
  return dir;
}

}  // namespace lumaro::remote::platform
