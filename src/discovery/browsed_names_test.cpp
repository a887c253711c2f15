#include "discovery/browsed_names.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumaro::remote {
namespace {

std::string nameOf(int i) { return "Lumaro-" + std::to_string(1000 + i); }

bool holds(const BrowsedNames& names, const std::string& name) {
  const auto held = names.held();
  return std::find(held.begin(), held.end(), name) != held.end();
}

TEST(BrowsedNamesTest, AddsRemovesAndIgnoresNamesOutsideTheirBounds) {
  BrowsedNames names;
  names.add("a");
  names.add("a");
  names.add(std::string(1009, 'n'));
  names.add("");
  names.add(std::string(1010, 'n'));
  EXPECT_EQ(names.held().size(), 2u);
  names.remove("a");
  EXPECT_FALSE(holds(names, "a"));
  EXPECT_EQ(names.held().size(), 1u);
}

TEST(BrowsedNamesTest, HoldsAtMost128AndLetsWaitingNamesInWhenRoomIsMade) {
  BrowsedNames names;
  for (int i = 0; i < 130; ++i) names.add(nameOf(i));
  EXPECT_EQ(names.held().size(), BrowsedNames::kMaxHeld);
  EXPECT_FALSE(holds(names, nameOf(128)));
  EXPECT_EQ(names.waitingCount(), 2u);

  names.remove(nameOf(0));  // a goodbye makes room for the oldest waiting name
  EXPECT_TRUE(holds(names, nameOf(128)));
  EXPECT_FALSE(holds(names, nameOf(129)));
  names.remove(nameOf(129));  // a waiting name that leaves is forgotten
  EXPECT_EQ(names.waitingCount(), 0u);
  EXPECT_EQ(names.held().size(), BrowsedNames::kMaxHeld);
}

TEST(BrowsedNamesTest, DemotedNamesRotateSoEveryWaitingNameGetsHeld) {
  BrowsedNames names;
  for (int i = 0; i < 300; ++i) names.add(nameOf(i));
  const std::string real = nameOf(299);  // the last to arrive
  EXPECT_FALSE(names.demote(real));      // not held: nothing changes
  int rounds = 0;
  while (!holds(names, real)) {
    ASSERT_LT(++rounds, 4) << "a waiting name must be held after a few rounds";
    for (const std::string& name : names.held()) names.demote(name);
  }
  EXPECT_EQ(names.held().size(), BrowsedNames::kMaxHeld);
  EXPECT_EQ(names.waitingCount(), 300u - BrowsedNames::kMaxHeld);

  // With nobody waiting a demotion keeps the name held.
  BrowsedNames few;
  few.add("solo");
  EXPECT_FALSE(few.demote("solo"));
  EXPECT_TRUE(holds(few, "solo"));
}

TEST(BrowsedNamesTest, TheWaitingQueueIsBounded) {
  BrowsedNames names;
  for (std::size_t i = 0; i < BrowsedNames::kMaxHeld + BrowsedNames::kMaxWaiting + 10; ++i) {
    names.add(nameOf(static_cast<int>(i)));
  }
  EXPECT_EQ(names.waitingCount(), BrowsedNames::kMaxWaiting);
}

}  // namespace
}  // namespace lumaro::remote
