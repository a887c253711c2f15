// The demo's screenshot is written by root into a folder the user names, which others may
// be able to write into: a link planted under the name is replaced, not written through,
// and the picture belongs to the user who ran sudo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/demo/screenshot.h"
#include "testing/root.h"
#include "testing/temp_directory.h"
#include "testing/xvfb_fixture.h"

namespace lumaro::remote::app {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoScreenshot, ReplacesALinkUnderItsNameAndBelongsToTheSudoUser) {
  if (!testing::runningAsRoot()) GTEST_SKIP() << "the demo runs as root";
  if (!testing::XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed";
  testing::XvfbFixture display(64, 48);
  testing::TempDirectory folder;
  const fs::path victim = folder.path() / "victim";
  std::ofstream(victim) << "not a picture";
  const fs::path shot = folder.path() / "lumaro-demo.png";
  fs::create_symlink(victim, shot);

  ASSERT_EQ(saveScreenshot(display.display(), shot, FileOwner{4242, 4343}), "");
  EXPECT_EQ(contents(victim), "not a picture");
  EXPECT_FALSE(fs::is_symlink(shot));
  EXPECT_EQ(contents(shot).substr(1, 3), "PNG");
  struct stat info {};
  ASSERT_EQ(::lstat(shot.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4242u);
  EXPECT_EQ(info.st_gid, 4343u);
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace lumaro::remote::app
