#include "discovery/browsed_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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

// Demotes every held name (what the worker does with names that resolve to nothing)
// until name is held; the number of rounds it took, or -1 after maxRounds.
int roundsUntilHeld(BrowsedNames& names, const std::string& name, int maxRounds) {
  for (int round = 0; round <= maxRounds; ++round) {
    if (holds(names, name)) return round;
    for (const std::string& held : names.held()) {
      if (held != name) names.demote(held);
    }
  }
  return -1;
}

// However many names came first, a later one is held after the names before it were
// tried once, and the names kept never exceed the bounds.
TEST(BrowsedNamesTest, ALaterNameGetsInHoweverManyNamesCameBefore) {
  constexpr std::size_t kBound = BrowsedNames::kMaxHeld + BrowsedNames::kMaxWaiting;
  for (const std::size_t flood : {kBound - 1, kBound, kBound + 1, kBound + 500, 2 * kBound}) {
    SCOPED_TRACE(flood);
    BrowsedNames names;
    for (std::size_t i = 0; i < flood; ++i) names.add(nameOf(static_cast<int>(i)));
    names.add("Lumaro-real");
    EXPECT_LE(names.held().size(), BrowsedNames::kMaxHeld);
    EXPECT_LE(names.waitingCount(), BrowsedNames::kMaxWaiting);
    const int rounds = roundsUntilHeld(names, "Lumaro-real", 20);
    EXPECT_GE(rounds, 0) << "the later name was never held";
    // Untried names go first: one round per 128 names waiting before it.
    EXPECT_LE(rounds, static_cast<int>(BrowsedNames::kMaxWaiting / BrowsedNames::kMaxHeld));
  }
}

// When the queues are full, names that were tried and failed make room before names
// that were never tried.
TEST(BrowsedNamesTest, TriedNamesMakeRoomBeforeUntriedOnes) {
  BrowsedNames names;
  int next = 0;
  for (std::size_t i = 0; i < BrowsedNames::kMaxHeld + BrowsedNames::kMaxWaiting; ++i) {
    names.add(nameOf(next++));
  }
  const std::vector<std::string> tried = names.held();
  for (const std::string& name : tried) ASSERT_TRUE(names.demote(name));
  // As many new names as were tried: each pushes one tried name out.
  for (std::size_t i = 0; i < tried.size(); ++i) names.add(nameOf(next++));
  EXPECT_EQ(names.waitingCount(), BrowsedNames::kMaxWaiting);
  // Every name never tried is still there: each is held in turn, and no tried one is.
  std::set<std::string> seen;
  for (int round = 0; round < 12; ++round) {
    for (const std::string& name : names.held()) {
      seen.insert(name);
      names.demote(name);
    }
  }
  for (int i = 0; i < next; ++i) {
    const bool wasTried = std::find(tried.begin(), tried.end(), nameOf(i)) != tried.end();
    EXPECT_EQ(seen.contains(nameOf(i)), !wasTried) << nameOf(i);
  }
}

}  // namespace
}  // namespace lumaro::remote
