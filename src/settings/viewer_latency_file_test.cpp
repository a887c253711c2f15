/*
 * Checks that the latency file round trips and that a missing file reads as off. Every text other
 * than the one line must raise SettingsError and leave the file's bytes unchanged. A symbolic link
 * placed at the file's name must not be read through.
 */
#include "settings/viewer_latency_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "settings/settings_error.h"
#include "testing/error_of.h"
#include "testing/temp_directory.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ViewerLatencyFileTest, ReadsWhatItWroteAndTheDefaultWhenAbsent) {
  testing::TempDirectory dir;
  // The "data" folder does not exist yet, so the first load sees ENOENT and returns false, and the
  // first save has to create the folder.
  const auto path = dir.path() / "data" / kViewerLatencyFileName;
  EXPECT_FALSE(loadLowLatency(path));
  saveLowLatency(path, true);  // creates the folder
  EXPECT_TRUE(loadLowLatency(path));
  saveLowLatency(path, false);
  EXPECT_FALSE(loadLowLatency(path));
}

TEST(ViewerLatencyFileTest, AnythingButTheOneLineIsRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string text;
    std::string result;  // "on", "off" or the error text
  };
  const Case cases[] = {
      {"on without a line feed", "LowLatency=1", "on"},
      {"off with CRLF", "LowLatency=0\r\n", "off"},
      {"empty", "", "Viewer latency setting malformed"},
      {"other value", "LowLatency=yes\n", "Viewer latency setting malformed"},
      {"two lines", "LowLatency=1\nLowLatency=0\n", "Viewer latency setting malformed"},
      {"too long", std::string(100, 'x'), "Viewer latency setting malformed"},
  };
  testing::TempDirectory dir;
  const auto path = dir.path() / kViewerLatencyFileName;
  // Each case overwrites the same file, records either "on"/"off" or the error text, and then
  // confirms that loading left the bytes exactly as written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, c.text);
    std::string result;
    try {
      result = loadLowLatency(path) ? "on" : "off";
    } catch (const SettingsError& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.result);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
  }
  // A link planted under the name is not followed.
  std::filesystem::remove(path);
  writeFile(dir.path() / "target", "LowLatency=1\n");
  // The link's target holds a valid "on" line, so a followed link would load true. The read fails
  // instead, and that failure surfaces as "unavailable" rather than "malformed".
  std::filesystem::create_symlink(dir.path() / "target", path);
  EXPECT_EQ(errorOf([&] { loadLowLatency(path); }), "Viewer latency setting unavailable");
}

}  // namespace
}  // namespace lumaro::remote
