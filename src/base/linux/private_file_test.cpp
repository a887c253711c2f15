/*
 * Tests the private-file helpers in a fresh temporary folder per test. A write lands with mode
 * 0600 and can be replaced whole with no temporary left, and a link at the target is replaced, not
 * followed. Each failing step is told apart and leaves the target alone, and an injected
 * directory-sync failure still counts as a commit. Reads refuse links, FIFOs and oversized files,
 * and removal deletes a link but not its target.
 */
#include "base/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_directory.h"

namespace lumaro::remote::base {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Entry names in directory iteration order, which is unspecified; callers comparing more than one
// name sort first.
std::vector<std::string> entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class PrivateFileTest : public ::testing::Test {
 protected:
  testing::TempDirectory temp_{"lumaro-base"};
  const fs::path dir_ = temp_.path();
};

TEST_F(PrivateFileTest, WritesAPrivateFileAndReplacesItWholeLeavingNoTemporary) {
  const fs::path target = dir_ / "settings.json";
  const auto first = writePrivateFile(target, std::string_view("first"));
  EXPECT_EQ(first.outcome, PrivateFileOutcome::Committed);
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(readText(target), "first");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const std::vector<std::uint8_t> bytes = {0, 1, 2, 0xFF};
  EXPECT_TRUE(writePrivateFile(target, bytes).committed());
  std::vector<std::uint8_t> back;
  EXPECT_EQ(readPrivateFile(target, 16, back), 0);
  EXPECT_EQ(back, bytes);
  // The target is the only entry left, so neither write left its hidden temporary behind.
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"settings.json"});
}

TEST_F(PrivateFileTest, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
  const fs::path victim = dir_ / "victim";
  { std::ofstream(victim) << "untouched"; }
  const fs::path target = dir_ / "pins.bin";
  // The target is now a link to victim, so writing through it would change victim's contents.
  fs::create_symlink(victim, target);

  EXPECT_EQ(writePrivateFile(target, std::string_view("new")).outcome,
            PrivateFileOutcome::Committed);
  EXPECT_EQ(readText(victim), "untouched");
  // symlink_status looks at the name itself, showing the link was replaced by the renamed regular
  // file.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
  EXPECT_EQ(readText(target), "new");
}

TEST_F(PrivateFileTest, FailedStepsAreToldApartAndLeaveTheTargetAlone) {
  // The parent is missing: nothing can be written.
  const auto noParent = writePrivateFile(dir_ / "missing" / "file", std::string_view("x"));
  EXPECT_EQ(noParent.outcome, PrivateFileOutcome::WriteFailed);
  // mkostemp cannot create the temporary in a missing directory, so the failure comes at the first
  // step with ENOENT.
  EXPECT_EQ(noParent.error, ENOENT);

  // A directory holds the target's name: the temporary is complete but cannot replace it.
  const fs::path occupied = dir_ / "occupied";
  fs::create_directory(occupied);
  { std::ofstream(occupied / "inside") << "kept"; }
  // A file cannot be renamed over a directory, so the written temporary is unlinked and
  // RenameFailed is returned with a nonzero errno.
  const auto renameFailed = writePrivateFile(occupied, std::string_view("x"));
  EXPECT_EQ(renameFailed.outcome, PrivateFileOutcome::RenameFailed);
  EXPECT_NE(renameFailed.error, 0);
  EXPECT_FALSE(renameFailed.committed());
  EXPECT_EQ(readText(occupied / "inside"), "kept");
  auto names = entries(dir_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"occupied"}));  // no temporary left behind
}

TEST_F(PrivateFileTest, AFailedDirectorySyncAfterTheRenameIsStillACommit) {
  const fs::path target = dir_ / "certificate.pem";
  fs::path synced;
  // The injected sync records the directory it was given and fails with EIO, which happens only
  // after the rename.
  const auto result =
      writePrivateFile(target, std::string_view("stored"), [&](const fs::path& directory) {
        synced = directory;
        return EIO;
      });
  EXPECT_EQ(result.outcome, PrivateFileOutcome::CommittedDirectoryNotSynced);
  EXPECT_EQ(result.error, EIO);
  // committed() counts CommittedDirectoryNotSynced too, so a caller treats the save as done.
  EXPECT_TRUE(result.committed());
  EXPECT_EQ(synced, dir_);
  EXPECT_EQ(readText(target), "stored");
}

TEST_F(PrivateFileTest, ReadRefusesLinksSpecialFilesAndOversizedFiles) {
  const fs::path real = dir_ / "real";
  { std::ofstream(real) << "12345"; }
  const fs::path link = dir_ / "link";
  fs::create_symlink(real, link);
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // With maxBytes 4 the 5-byte file fails on its fstat size before any read, and the FIFO is
  // opened without waiting for a writer, then rejected as not regular.
  struct Case {
    const char* name;
    fs::path path;
    std::size_t maxBytes;
    int error;
  } const cases[] = {
      {"regular", real, 5, 0},
      {"too large", real, 4, EFBIG},
      {"missing", dir_ / "none", 5, ENOENT},
      {"symbolic link", link, 5, EPERM},
      {"FIFO (must not block)", fifo, 5, EPERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // out starts nonempty to show that a failure clears it and a success sizes it to the file's
    // five bytes.
    std::vector<std::uint8_t> out = {9};
    EXPECT_EQ(readPrivateFile(c.path, c.maxBytes, out), c.error);
    EXPECT_EQ(out.size(), c.error == 0 ? 5u : 0u);
  }
}

TEST_F(PrivateFileTest, RemoveDeletesTheLinkNotItsTargetAndToleratesAbsence) {
  const fs::path real = dir_ / "real";
  { std::ofstream(real) << "x"; }
  fs::create_symlink(real, dir_ / "link");
  EXPECT_EQ(removePrivateFile(dir_ / "link"), 0);
  EXPECT_TRUE(fs::exists(real));
  // A second removal finds nothing and still returns 0, since ENOENT is tolerated.
  EXPECT_EQ(removePrivateFile(dir_ / "link"), 0);
}

}  // namespace
}  // namespace lumaro::remote::base
