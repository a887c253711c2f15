/*
 * Makes or checks a per-user directory: missing parents get default modes and the leaf is made
 * with mkdir 0700. Then lstat checks that a real directory owned by this user holds the name,
 * before a loose mode is refused or tightened to 0700.
 */
#include "base/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumaro::remote::base {

int makePrivateDirectory(const std::filesystem::path& directory, LooserDirectory looser) {
  std::error_code error;
  const std::filesystem::path parent = directory.parent_path();
  if (!parent.empty() && parent != directory && !std::filesystem::exists(parent, error)) {
    std::filesystem::create_directories(parent, error);
    if (error) {
      return error.value();
    }
  }
  // EEXIST falls through: whatever already holds the name is judged by the checks below.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return errno;
  }
  // lstat, not stat: a link planted under the name must not lend us its target.
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) {
    return errno;
  }
  if (!S_ISDIR(info.st_mode)) {
    return ENOTDIR;
  }
  if (info.st_uid != ::geteuid()) {
    return EPERM;
  }
  if ((info.st_mode & 077) != 0 && looser == LooserDirectory::Refuse) {
    return EACCES;
  }
  if ((info.st_mode & 07777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace lumaro::remote::base
