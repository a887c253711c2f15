/*
 * Exercises loading and saving settings-v1.ini inside a fresh temporary directory per test. The
 * cases cover a table of contents with their result or error text, first-run creation, three-key
 * saves, refused identifiers, failed writes and renames, a link at the target, a failing folder
 * sync, and filesystem errors naming their operation and path. Most cases also check the file
 * bytes afterwards and that no temporary is left beside the file.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace lumaro::remote {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kMalformed = "Settings malformed or duplicate key";
constexpr const char* kDamaged = "Settings/identity damaged; explicit reset required";

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the string must be writable and holds the created
    // name afterwards.
    std::string pattern = (fs::temp_directory_path() / "lumaro-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The two levels below root_ do not exist yet, so the first save must create them.
    path_ = root_ / "data" / "LumaroRemote" / "settings-v1.ini";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Writes byte for byte with no text translation, truncating so one case's bytes never carry
    // into the next.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The settings folder holds the settings file and nothing else (no temporary left).
  bool onlyTheSettingsFile() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
      names.push_back(entry.path().filename());
    }
    // Comparing the full listing catches a leftover temporary as well as a missing settings file.
    return names == std::vector<fs::path>{path_.filename()};
  }

  // The message of the SettingsError that `action` raises, or nullopt.
  template <typename Action>
  static std::optional<std::string> settingsError(Action action) {
    try {
      action();
    } catch (const SettingsError& error) {
      // Only SettingsError is caught; a filesystem_error or any other exception still fails the
      // test.
      return error.what();
    }
    return std::nullopt;
  }

  fs::path root_;
  fs::path path_;
};

// The exact text saveSettings writes, used both to build inputs and to compare saved files.
std::string file(const std::string& id, const std::string& audio) {
  return "schema=1\ndeviceId=" + id + "\nincludeAudio=" + audio + "\n";
}

TEST_F(SettingsFileTest, LoadsValidFilesAndRejectsBadOnesWithoutTouchingThem) {
  const std::string id = kId;
  const std::string valid = file(id, "1");
  // Pads a valid file with an ignored key to an exact size.
  auto sized = [&](std::size_t size) {
    const std::string head = valid + "pad=";
    // Example: valid is 70 bytes and head is 74, so sized(8192) adds 8117 p's and a line feed for
    // 8192 in all.
    return head + std::string(size - head.size() - 1, 'p') + "\n";
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // nullptr: loads
    bool includeAudio;
  };
  const Case cases[] = {
      {"plain", valid, nullptr, true},
      {"audio off", file(id, "0"), nullptr, false},
      {"no final line feed", "schema=1\ndeviceId=" + id + "\nincludeAudio=1", nullptr, true},
      {"crlf", "schema=1\r\ndeviceId=" + id + "\r\nincludeAudio=1\r\n", nullptr, true},
      {"any order", "includeAudio=0\ndeviceId=" + id + "\nschema=1\n", nullptr, false},
      {"extra keys, value with '=' and an empty key", valid + "note=a=b\n=x\n", nullptr, true},
      {"exactly 8192 bytes", sized(8192), nullptr, true},
      {"8193 bytes", sized(8193), "Settings file exceeds limit", false},
      {"two CRs keep one in the value", "schema=1\ndeviceId=" + id + "\nincludeAudio=1\r\r\n",
       kDamaged, false},
      {"trailing empty line", valid + "\n", kMalformed, false},
      {"leading empty line", "\n" + valid, kMalformed, false},
      {"line that is only CR", "schema=1\r\n\r\ndeviceId=" + id + "\nincludeAudio=1\n", kMalformed,
       false},
      {"line without '='", valid + "comment\n", kMalformed, false},
      {"comment line", "# settings\n" + valid, kMalformed, false},
      {"duplicate key with equal value", valid + "includeAudio=1\n", kMalformed, false},
      {"duplicate unknown key", valid + "x=1\nx=2\n", kMalformed, false},
      {"upper-case id", file("0F8FAD5B-D9CB-469F-A165-70867728950E", "1"), kDamaged, false},
      {"braced id", file("{" + id + "}", "1"), kDamaged, false},
      {"all-zero id", file("00000000-0000-0000-0000-000000000000", "1"), kDamaged, false},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, kDamaged, false},
      {"includeAudio true", file(id, "true"), kDamaged, false},
      {"includeAudio missing", "schema=1\ndeviceId=" + id + "\n", kDamaged, false},
      {"schema 2", "schema=2\ndeviceId=" + id + "\nincludeAudio=1\n", kDamaged, false},
      {"key not trimmed", "schema =1\ndeviceId=" + id + "\nincludeAudio=1\n", kDamaged, false},
      {"value not trimmed", "schema=1\ndeviceId=" + id + " \nincludeAudio=1\n", kDamaged, false},
      {"empty file", "", kDamaged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(path_, c.bytes);
    if (c.error == nullptr) {
      const DeviceSettings settings = loadSettings(path_);
      EXPECT_EQ(settings.deviceId, id);
      EXPECT_EQ(settings.includeAudio, c.includeAudio);
    } else {
      // The fixed text, then the file and how to repair it.
      const std::string error = settingsError([&] { loadSettings(path_); }).value_or("");
      // rfind from position 0 matches only at the start, so the message must begin with the fixed
      // text, ": ", the path and the repair advice.
      EXPECT_EQ(error.rfind(std::string(c.error) + ": " + path_.string() + " (move it away", 0), 0u)
          << error;
      EXPECT_NE(error.find("schema=1, deviceId=<lower-case UUID> and includeAudio=0 or 1"),
                std::string::npos)
          << error;
    }
    // Holds for failing cases too: a rejected file is never rewritten or replaced by a new
    // identity.
    EXPECT_EQ(read(path_), c.bytes) << "loading never rewrites the file";
    EXPECT_TRUE(onlyTheSettingsFile());
  }
}

TEST_F(SettingsFileTest, FirstRunCreatesAndPersistsANewIdentity) {
  const DeviceSettings created = loadSettings(path_);
  EXPECT_TRUE(isValidDeviceId(created.deviceId));
  // Index 14 is the version digit, so the identifier came from the version 4 formatter.
  EXPECT_EQ(created.deviceId[14], '4');
  EXPECT_FALSE(created.includeAudio);
  EXPECT_EQ(read(path_), file(created.deviceId, "0"));
  EXPECT_TRUE(onlyTheSettingsFile());

  // The second load finds the file and returns its identifier instead of making a new one, and the
  // bytes stay as first written.
  const DeviceSettings again = loadSettings(path_);
  EXPECT_EQ(again.deviceId, created.deviceId);
  EXPECT_EQ(read(path_), file(created.deviceId, "0"));
}

TEST_F(SettingsFileTest, SaveWritesTheThreeKeysOnly) {
  // The unknown key loads without error, but the save writes only schema, deviceId and
  // includeAudio, so it disappears.
  put(path_, file(kId, "0") + "extra=kept?\n");
  DeviceSettings settings = loadSettings(path_);
  settings.includeAudio = true;
  saveSettings(path_, settings);
  EXPECT_EQ(read(path_), file(kId, "1"));
  EXPECT_TRUE(onlyTheSettingsFile());
  EXPECT_TRUE(loadSettings(path_).includeAudio);
}

TEST_F(SettingsFileTest, InvalidIdentityIsNeverSaved) {
  put(path_, file(kId, "1"));
  for (const char* id :
       {"", "0F8FAD5B-D9CB-469F-A165-70867728950E", "00000000-0000-0000-0000-000000000000"}) {
    SCOPED_TRACE(id);
    // Empty, upper-case and all-zero identifiers are refused before any file work, leaving the
    // stored file as it was.
    EXPECT_EQ(settingsError([&] { saveSettings(path_, {id, false}); }), "Invalid device identity");
    EXPECT_EQ(read(path_), file(kId, "1"));
    EXPECT_TRUE(onlyTheSettingsFile());
  }
}

TEST_F(SettingsFileTest, FailedSaveLeavesTheOldFile) {
  put(path_, file(kId, "0"));

  // The temporary file's name (the target's with a dot in front and six more characters)
  // is longer than a file name may be: nothing can be written.
  const fs::path longName = path_.parent_path() / std::string(250, 's');
  put(longName, "old");
  EXPECT_EQ(settingsError([&] { saveSettings(longName, {kId, true}); }), "Settings write failed");
  EXPECT_EQ(read(longName), "old");
  fs::remove(longName);

  // The target is a non-empty directory: the rename cannot replace it.
  const fs::path directory = path_.parent_path() / "taken";
  put(directory / "inside", "x");
  // rename cannot put a file over a directory, so the failure comes after the temporary was fully
  // written.
  EXPECT_EQ(settingsError([&] {
              saveSettings(directory, {kId, true});
            }),
            "Settings atomic replacement failed");
  EXPECT_EQ(read(directory / "inside"), "x");
  fs::remove_all(directory);
  EXPECT_EQ(read(path_), file(kId, "0"));
  // longName and taken share this folder; once both are removed, only the untouched settings file
  // may remain, so neither failure left a temporary.
  EXPECT_TRUE(onlyTheSettingsFile());
}

TEST_F(SettingsFileTest, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
  const fs::path victim = root_ / "victim";
  put(victim, "untouched");
  fs::create_directories(path_.parent_path());
  // path_ becomes a link to victim, so writing through it would change victim.
  fs::create_symlink(victim, path_);
  saveSettings(path_, {kId, true});
  EXPECT_EQ(read(victim), "untouched");
  // symlink_status looks at the entry itself, so this shows path_ is no longer a link.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(path_)));
  EXPECT_EQ(read(path_), file(kId, "1"));
}

// The rename is the commit: a folder that cannot be synced afterwards must not turn a
// stored file into a failed save (the caller would report a lost change that was kept).
TEST_F(SettingsFileTest, AFailedFolderSyncAfterTheRenameIsASavedFileAndAWarning) {
  put(path_, file(kId, "0"));
  std::vector<std::string> warnings;
  // The injected sync returns EIO instead of syncing, so the rename succeeds and only the folder
  // sync fails.
  const SettingsStorage storage{[&](const std::string& line) { warnings.push_back(line); },
                                [](const fs::path&) { return EIO; }};
  EXPECT_EQ(settingsError([&] { saveSettings(path_, {kId, true}, storage); }), std::nullopt);
  EXPECT_EQ(read(path_), file(kId, "1"));
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "Settings saved, but their folder could not be synced to disk (errno " +
                          std::to_string(EIO) + ")"});

  // First run: the new identity is kept and returned, with the same warning.
  fs::remove(path_);
  // With the file removed, the next load is a first run that saves through the same failing
  // storage.
  warnings.clear();
  const DeviceSettings created = loadSettings(path_, storage);
  EXPECT_EQ(read(path_), file(created.deviceId, "0"));
  // One warning, because the first-run save is a single saveSettings call.
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(SettingsFileTest, FileSystemErrorsNameTheOperationAndPath) {
  const fs::path blocker = root_ / "blocker";
  put(blocker, "a file where a directory should be");
  const fs::path loop = root_ / "loop";
  // A link to itself makes status fail with a loop error instead of reporting not_found, so it is
  // no first run.
  fs::create_symlink(loop, loop);
  const fs::path directory = root_ / "dir.ini";
  fs::create_directories(directory);

  struct Case {
    const char* name;
    bool save;
    fs::path path;
    const char* operation;
    fs::path reported;
  };
  // A 300-character name makes status fail rather than report not_found. For the blocker case,
  // saveSettings reports the parent it tried to create, blocker/sub, not the full settings path.
  const Case cases[] = {
      {"status fails with a loop", false, loop, "exists", loop},
      {"name too long", false, root_ / std::string(300, 'n'), "exists",
       root_ / std::string(300, 'n')},
      {"size of a directory", false, directory, "file_size", directory},
      {"parent is a file", true, blocker / "sub" / "settings-v1.ini", "create_directories",
       blocker / "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.save) {
        saveSettings(c.path, {kId, false});
      } else {
        loadSettings(c.path);
      }
      ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
      // The operation is searched for in what() and the path compared through path1, matching how
      // the code builds each filesystem_error.
      EXPECT_NE(std::string(error.what()).find(c.operation), std::string::npos) << error.what();
      EXPECT_EQ(error.path1(), c.reported);
    }
  }
  // The failed directory creation left the blocking file intact.
  EXPECT_EQ(read(blocker), "a file where a directory should be");
}

}  // namespace
}  // namespace lumaro::remote
