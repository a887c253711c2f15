/*
 * Tests LogFileAppender in a fresh directory made by mkdtemp in SetUp and removed in TearDown:
 * appending and private permissions, refusing a link in the file's place or as the directory, and
 * refusing a non-regular file or a missing directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "logging/log_file_appender.h"

namespace lumaro::remote::platform {
namespace {

namespace fs = std::filesystem;

class LogFileAppenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lumaro-appender-XXXXXX").string();
    // mkdtemp fills in the six X characters in place, so pattern must be a writable string and
    // becomes root_ only after it succeeds.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path root_;
};

TEST_F(LogFileAppenderTest, AppendsAndCreatesPrivateFiles) {
  const LogFileAppender appender(root_);
  ASSERT_TRUE(appender.isOpen());
  ASSERT_TRUE(appender.append("a.log", "one\n"));
  ASSERT_TRUE(appender.append("a.log", "two\r\n"));
  EXPECT_EQ(read(root_ / "a.log"), "one\ntwo\r\n");
  const auto permissions = fs::status(root_ / "a.log").permissions();
  // Any group or other bit here would mean the file was created wider than owner read and write.
  EXPECT_EQ(permissions & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// The sink checks for links before opening; these are the guards for a link that
// appears between that check and the open.
TEST_F(LogFileAppenderTest, NeverFollowsALink) {
  const fs::path target = root_ / "target";
  std::ofstream(target) << "untouched";
  fs::create_directory(root_ / "logs");
  fs::create_symlink(target, root_ / "logs" / "link.log");
  fs::create_directory_symlink(root_ / "logs", root_ / "linked-logs");

  const LogFileAppender appender(root_ / "logs");
  ASSERT_TRUE(appender.isOpen());
  // O_NOFOLLOW makes the open fail on the link itself, so target is never written.
  EXPECT_FALSE(appender.append("link.log", "x\n"));
  // Refused by the slash check before any open is tried.
  EXPECT_FALSE(appender.append("../target", "x\n"));
  EXPECT_EQ(read(target), "untouched");

  const LogFileAppender throughLink(root_ / "linked-logs");
  // The directory's last component is a link, so opening it fails and every later append fails
  // too.
  EXPECT_FALSE(throughLink.isOpen());
  EXPECT_FALSE(throughLink.append("new.log", "x\n"));
  EXPECT_FALSE(fs::exists(root_ / "logs" / "new.log"));
}

TEST_F(LogFileAppenderTest, RefusesSomethingThatIsNotARegularFile) {
  fs::create_directory(root_ / "dir.log");
  const LogFileAppender appender(root_);
  EXPECT_FALSE(appender.append("dir.log", "x\n"));
  EXPECT_FALSE(LogFileAppender(root_ / "missing").isOpen());
}

}  // namespace
}  // namespace lumaro::remote::platform
