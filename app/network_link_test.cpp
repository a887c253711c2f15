/*
 * Checks index parsing on literal ids and link classification against a fake class folder built in
 * a temporary directory, so no real interface is read.
 */
#include "app/network_link.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_directory.h"

namespace lumaro::remote::app {
namespace {

namespace fs = std::filesystem;

TEST(NetworkLink, TheInterfaceIndexIsTheNumberAfterTheLastPercent) {
  EXPECT_EQ(interfaceIndexOf("Lumaro-1111%3"), 3u);
  EXPECT_EQ(interfaceIndexOf("a%b%12"), 12u);
  // Each id fails a different check: no percent, nothing after it, a zero index, trailing text, a
  // sign from_chars rejects, and a number past unsigned range.
  for (const char* id : {"Lumaro-1111", "x%", "x%0", "x%3a", "x%-3", "x%99999999999"}) {
    EXPECT_FALSE(interfaceIndexOf(id)) << id;
  }
}

TEST(NetworkLink, KindFollowsTheKernelsClassFolder) {
  testing::TempDirectory root("lumaro-class-net");
  const auto make = [&](const std::string& name, int type, bool device, const char* extra) {
    fs::create_directories(root.path() / name);
    std::ofstream(root.path() / name / "type") << type << "\n";
    if (device) fs::create_directories(root.path() / name / "device");
    if (extra) fs::create_directories(root.path() / name / extra);
  };
  make("eth0", 1, true, nullptr);
  make("wlan0", 1, true, "wireless");
  make("wlp2s0", 1, true, "phy80211");
  make("veth0", 1, false, nullptr);  // virtual: no device behind it
  // Type 32 is not 1, so this device-backed interface stays unknown.
  make("ib0", 32, true, nullptr);
  const std::pair<const char*, const char*> cases[] = {
      {"eth0", "wired"},  {"wlan0", "wireless"},  {"wlp2s0", "wireless"}, {"veth0", "unknown"},
      {"ib0", "unknown"}, {"missing", "unknown"}, {"../eth0", "unknown"}, {"", "unknown"},
  };
  // "../eth0" holds a slash and the empty name is rejected outright, so neither reaches the file
  // system.
  for (const auto& [name, kind] : cases) EXPECT_EQ(linkKind(name, root.path()), kind) << name;
}

}  // namespace
}  // namespace lumaro::remote::app
