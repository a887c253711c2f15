/*
 * Exercises makePrivateDirectory in a temporary folder. Nested creation ends at mode 0700, and a
 * loose 0755 is refused unchanged under Refuse but tightened under the default. A symbolic link or
 * a plain file at the name gives ENOTDIR, and, only when run as root, a directory chowned to
 * another user gives EPERM.
 */
#include "base/private_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_directory.h"

namespace lumaro::remote::base {
namespace {

namespace fs = std::filesystem;

class PrivateDirectoryTest : public ::testing::Test {
 protected:
  testing::TempDirectory temp_{"lumaro-base"};
  const fs::path dir_ = temp_.path();
};

TEST_F(PrivateDirectoryTest, IsMadeTightenedAndNeverALinkOrAnotherUsersFolder) {
  const fs::path made = dir_ / "a" / "b" / "keys";
  EXPECT_EQ(makePrivateDirectory(made), 0);
  struct stat info {};
  ASSERT_EQ(::lstat(made.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  ASSERT_EQ(::chmod(made.c_str(), 0755), 0);
  // Refuse must leave the mode exactly as found, which the next two lines check.
  EXPECT_EQ(makePrivateDirectory(made, LooserDirectory::Refuse), EACCES);
  ASSERT_EQ(::lstat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(makePrivateDirectory(made), 0);
  ASSERT_EQ(::lstat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, dir_ / "linked");
  // The link points at a real directory, yet lstat sees the link itself, so it is rejected rather
  // than used.
  EXPECT_EQ(makePrivateDirectory(dir_ / "linked"), ENOTDIR);

  { std::ofstream(dir_ / "file") << "x"; }
  EXPECT_EQ(makePrivateDirectory(dir_ / "file"), ENOTDIR);

  // Only root may give a directory away to another user, so this case runs for root alone.
  if (::geteuid() == 0) {
    const fs::path foreign = dir_ / "foreign";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(makePrivateDirectory(foreign), EPERM);
  }
}

}  // namespace
}  // namespace lumaro::remote::base
