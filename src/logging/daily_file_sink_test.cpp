/*
 * Tests the daily-file sink through BufferedLogger::dailyFiles, the same callable a logger
 * receives, called directly on the test thread. Each test gets a fresh directory from mkdtemp and
 * writes under data/Logs inside it, which the first write must create; TearDown removes the whole
 * tree. makeFile builds files of a chosen size and age so the size caps and retention can be
 * reached without writing real data.
 */
#include "logging/daily_file_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "logging/buffered_logger.h"

namespace lumaro::remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DailyFileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so afterwards the string names the created directory.
    std::string pattern = (fs::temp_directory_path() / "lumaro-logs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Two levels below the temporary root and not created here, so the sink must create it.
    logs_ = root_ / "data" / "Logs";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  bool write(const std::vector<LogRecord>& records) {
    return BufferedLogger::dailyFiles(logs_)(records);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void makeFile(const fs::path& path, std::uintmax_t size,
                       fs::file_time_type::duration age = 0s) {
    // The single byte creates the file; resize_file then sets the exact size.
    std::ofstream(path, std::ios::binary).put('x');
    fs::resize_file(path, size);  // sparse: large sizes cost no disk
    // Backdating the write time sets the age that retention compares against its cutoff.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }

  fs::path root_;
  fs::path logs_;
};

TEST_F(DailyFileSinkTest, CreatesTheDirectoryAndAppendsBytesExactly) {
  // The CRLF line and the second batch check that lines are appended unchanged and in order across
  // calls.
  ASSERT_TRUE(write({{"2025-03-07", "first\n"}, {"2025-03-07", "crlf stays\r\n"}}));
  ASSERT_TRUE(write({{"2025-03-07", "second batch\n"}}));
  EXPECT_EQ(read(logs_ / "LumaroRemoteWin-2025-03-07.log"), "first\ncrlf stays\r\nsecond batch\n");
}

TEST_F(DailyFileSinkTest, RecordsOfTwoDaysInOneBatchGoToTwoFiles) {
  // Each record is routed by its own day, so interleaved days keep their order within each file.
  ASSERT_TRUE(
      write({{"2025-03-07", "late\n"}, {"2025-03-08", "early\n"}, {"2025-03-07", "odd\n"}}));
  EXPECT_EQ(read(logs_ / "LumaroRemoteWin-2025-03-07.log"), "late\nodd\n");
  EXPECT_EQ(read(logs_ / "LumaroRemoteWin-2025-03-08.log"), "early\n");
}

TEST_F(DailyFileSinkTest, FullFileSpillsToTheNextSuffixAndEachRecordSearchesFromZero) {
  fs::create_directories(logs_);
  const fs::path base = logs_ / "LumaroRemoteWin-2025-03-07.log";
  // The base file has 60 bytes of room: the 100-byte line goes to suffix 1, then the 40-byte line
  // still fits in the base, leaving it at maxFileBytes − 20.
  makeFile(base, DailyFileSink::maxFileBytes - 60);
  const std::string big(99, 'b');
  const std::string small(39, 's');
  ASSERT_TRUE(write({{"2025-03-07", big + "\n"}, {"2025-03-07", small + "\n"}}));
  EXPECT_EQ(read(logs_ / "LumaroRemoteWin-2025-03-07-1.log"), big + "\n");
  EXPECT_EQ(fs::file_size(base), DailyFileSink::maxFileBytes - 20);
}

TEST_F(DailyFileSinkTest, RetentionDeletesOnlyOldMatchingRegularFiles) {
  fs::create_directories(logs_);
  // Old file outside Logs used as a link target; it must survive because retention skips links.
  const fs::path outside = root_ / "LumaroRemoteWin-outside.log";
  makeFile(outside, 10, 24h * 6);
  struct Case {
    const char* name;
    bool old;
    bool deleted;
  };
  const Case cases[] = {
      {"LumaroRemoteWin-2025-01-01.log", true, true},
      {"LumaroRemoteWin-2025-01-02-3.log", true, true},
      {"LumaroRemoteWin-.log", true, true},
      {"LumaroRemoteWin-recent.log", false, false},
      {"lumaroremotewin-2025-01-01.log", true, false},
      {"Other-2025-01-01.log", true, false},
      {"LumaroRemoteWin-2025-01-01.txt", true, false},
      {"LumaroRemoteWin-2025-01-01.log.gz", true, false},
  };
  for (const Case& c : cases) {
    // Old files are six days back, past the five-day limit; recent ones are one hour old.
    makeFile(logs_ / c.name, 10, c.old ? 24h * 6 : 1h);
  }
  fs::create_symlink(outside, logs_ / "LumaroRemoteWin-link.log");
  // A directory with a matching name and an old time must be skipped, not removed.
  fs::create_directory(logs_ / "LumaroRemoteWin-dir.log");
  fs::last_write_time(logs_ / "LumaroRemoteWin-dir.log",
                      fs::file_time_type::clock::now() - 24h * 6);

  // The write triggers retention; the 2025-03-07 file it appends to is new.
  ASSERT_TRUE(write({{"2025-03-07", "trigger\n"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(logs_ / c.name), !c.deleted);
  }
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(logs_ / "LumaroRemoteWin-link.log")));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_directory(logs_ / "LumaroRemoteWin-dir.log"));
}

TEST_F(DailyFileSinkTest, TotalSizeCapDeletesTheOldestFirst) {
  struct Case {
    const char* name;
    std::vector<std::uintmax_t> sizesOldestFirst;
    std::vector<bool> kept;
  };
  // When the sum equals maxTotalBytes everything is kept; one byte more removes only the oldest
  // file.
  const Case cases[] = {
      {"exactly at the cap", {DailyFileSink::maxTotalBytes - 2'000'000, 2'000'000}, {true, true}},
      {"one byte over", {DailyFileSink::maxTotalBytes - 2'000'000, 2'000'001}, {false, true}},
      {"two oldest go",
       {40'000'000, 40'000'000, 40'000'000, 30'000'000},
       {false, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs_);
    fs::create_directories(logs_);
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < c.sizesOldestFirst.size(); ++i) {
      files.push_back(logs_ / ("LumaroRemoteWin-2025-02-0" + std::to_string(i + 1) + ".log"));
      // The first file is ten hours old and each later one an hour newer, so the vector runs
      // oldest first and none is old enough for the age rule.
      makeFile(files.back(), c.sizesOldestFirst[i], std::chrono::hours(10 - i));
    }
    // A non-matching big file never counts against the cap.
    makeFile(logs_ / "core.dump", 200'000'000, 48h);
    ASSERT_TRUE(write({{"2025-03-07", "x\n"}}));
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(fs::exists(files[i]), c.kept[i]) << files[i];
    }
    EXPECT_TRUE(fs::exists(logs_ / "core.dump"));
  }
}

TEST_F(DailyFileSinkTest, RefusesSymbolicLinks) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path target = elsewhere / "victim";
  // The target's contents must stay as written here.
  std::ofstream(target, std::ios::binary) << "untouched";

  // A day file that is a link.
  fs::create_directories(logs_);
  fs::create_symlink(target, logs_ / "LumaroRemoteWin-2025-03-07.log");
  // A link to an existing file is refused; nothing is appended through it.
  EXPECT_FALSE(write({{"2025-03-07", "through the link\n"}}));
  EXPECT_EQ(read(target), "untouched");

  // A dangling link: following it would create the file elsewhere.
  fs::create_symlink(elsewhere / "created", logs_ / "LumaroRemoteWin-2025-03-08.log");
  EXPECT_FALSE(write({{"2025-03-08", "through the link\n"}}));
  EXPECT_FALSE(fs::exists(elsewhere / "created"));

  // The log directory itself is a link: no write and no retention in its target.
  fs::remove_all(logs_);
  makeFile(elsewhere / "LumaroRemoteWin-2020-01-01.log", 10, 24h * 30);
  // Logs becomes a link to elsewhere: the batch fails before any file is created or retention runs
  // there, so the 30-day-old file survives.
  fs::create_directory_symlink(elsewhere, logs_);
  EXPECT_FALSE(write({{"2025-03-09", "through the link\n"}}));
  EXPECT_FALSE(fs::exists(elsewhere / "LumaroRemoteWin-2025-03-09.log"));
  EXPECT_TRUE(fs::exists(elsewhere / "LumaroRemoteWin-2020-01-01.log"));
}

TEST_F(DailyFileSinkTest, FileSystemErrorsPropagate) {
  // A regular file where the directory should be.
  fs::create_directories(logs_.parent_path());
  // A regular file at logs_ makes create_directories fail; the thrown error names that path.
  std::ofstream(logs_) << "not a directory";
  try {
    write({{"2025-03-07", "x\n"}});
    FAIL() << "no error";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.path1(), logs_);
  }
}

TEST_F(DailyFileSinkTest, DirectoryInTheDayFilesPlaceIsAQueryError) {
  fs::create_directories(logs_ / "LumaroRemoteWin-2025-03-07.log");
  // A directory with the day file's name makes the size query throw.
  EXPECT_THROW(write({{"2025-03-07", "x\n"}}), fs::filesystem_error);
}

TEST_F(DailyFileSinkTest, LoggerRecordsAreOnDiskWhenStopReturns) {
  // With an hour-long interval, only stop() can write the record.
  BufferedLogger logger(BufferedLogger::dailyFiles(logs_), {}, std::chrono::hours(1));
  ASSERT_TRUE(logger.log(LogCategory::Session, LogLevel::Info, "written on stop"));
  logger.stop();
  std::string contents;
  // Every file in Logs is read; the record's line must end the combined contents.
  for (const auto& entry : fs::directory_iterator(logs_)) {
    contents += read(entry.path());
  }
  EXPECT_TRUE(contents.ends_with(" [Session] [info] written on stop\n")) << contents;
}

}  // namespace
}  // namespace lumaro::remote
