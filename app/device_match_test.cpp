#include "app/device_match.h"

#include <gtest/gtest.h>

namespace lumaro::remote::app {
namespace {

// "office" is listed on two links; "office-2" is another device whose name extends it.
const std::vector<ListedDevice> kListed = {
    {"Lumaro-1111aaaa%2", "office", "1111aaaa"},
    {"Lumaro-2222bbbb%2", "office-2", "2222bbbb"},
    {"Lumaro-1111aaaa%3", "office", "1111aaaa"},
    {"Lumaro-3333cccc%2", "lab", "3333cccc"},
};

std::vector<std::string> idsOf(const DeviceMatch& match) {
  std::vector<std::string> ids;
  for (const ListedDevice& device : match.devices) ids.push_back(device.id);
  return ids;
}

TEST(DeviceMatch, PicksOneDeviceOrNamesAllItCouldMean) {
  using Kind = DeviceMatch::Kind;
  const struct {
    std::string query;
    Kind kind;
    std::vector<std::string> ids;
  } cases[] = {
      // A device on two links is one device: its first entry is taken.
      {"la", Kind::Unique, {"Lumaro-3333cccc%2"}},
      {"1111", Kind::Unique, {"Lumaro-1111aaaa%2"}},
      {"Lumaro-2", Kind::Unique, {"Lumaro-2222bbbb%2"}},
      // An exact name wins over the longer name it prefixes.
      {"office", Kind::Unique, {"Lumaro-1111aaaa%2"}},
      // An exact id keeps its link.
      {"Lumaro-1111aaaa%3", Kind::Unique, {"Lumaro-1111aaaa%3"}},
      {"off", Kind::Ambiguous, {"Lumaro-1111aaaa%2", "Lumaro-2222bbbb%2"}},
      {"Lumaro-", Kind::Ambiguous, {"Lumaro-1111aaaa%2", "Lumaro-2222bbbb%2", "Lumaro-3333cccc%2"}},
      {"kitchen", Kind::None, {}},
      {"Office", Kind::None, {}},
      {"", Kind::None, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const DeviceMatch match = matchDevice(kListed, c.query);
    EXPECT_EQ(match.kind, c.kind);
    EXPECT_EQ(idsOf(match), c.ids);
  }
}

// Names and device ids are what anyone on the network advertises: two entries that
// share a name, or that claim one device id on one link, are never taken for one device.
TEST(DeviceMatch, LookAlikesAreAmbiguousWhicheverWasListedFirst) {
  using Kind = DeviceMatch::Kind;
  const struct {
    const char* what;
    std::vector<ListedDevice> listed;
    std::string query;
    Kind kind;
    std::vector<std::string> ids;
  } cases[] = {
      {"two devices, one name",
       {{"Lumaro-a%2", "Linux PC", "a"}, {"Lumaro-b%2", "Linux PC", "b"}},
       "Linux PC",
       Kind::Ambiguous,
       {"Lumaro-a%2", "Lumaro-b%2"}},
      {"a copy of the device id on the same link, listed first",
       {{"Lumaro-a #2%2", "office", "a"}, {"Lumaro-a%2", "office", "a"}},
       "office",
       Kind::Ambiguous,
       {"Lumaro-a #2%2", "Lumaro-a%2"}},
      {"the same copy found by prefix and by device id",
       {{"Lumaro-a%2", "office", "a"}, {"Lumaro-a #2%2", "office", "a"}},
       "a",
       Kind::Ambiguous,
       {"Lumaro-a%2", "Lumaro-a #2%2"}},
      {"one device on two links",
       {{"Lumaro-a%2", "office", "a"}, {"Lumaro-a%3", "office", "a"}},
       "office",
       Kind::Unique,
       {"Lumaro-a%2"}},
      {"an exact id still picks its entry",
       {{"Lumaro-a #2%2", "office", "a"}, {"Lumaro-a%2", "office", "a"}},
       "Lumaro-a%2",
       Kind::Unique,
       {"Lumaro-a%2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DeviceMatch match = matchDevice(c.listed, c.query);
    EXPECT_EQ(match.kind, c.kind);
    EXPECT_EQ(idsOf(match), c.ids);
  }
}

}  // namespace
}  // namespace lumaro::remote::app
