#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "RandomSelector.h"

namespace {

CRandomSelector<std::string> ThreeItems() {
  CRandomSelector<std::string> selector;
  for (const char* item : {"A", "B", "C"}) selector.Add(item);
  return selector;
}

// Over seeded rand sequences: each round of three picks takes every item
// once, the first pick of a round may be any item and the second any of the
// two others.
TEST(RandomSelector, ThreePicksTakeEachItemOnceAndSpreadOverTheRest) {
  std::set<int> firsts;
  std::set<std::pair<int, int>> pairs;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    srand(seed);
    CRandomSelector<std::string> selector = ThreeItems();
    for (int round = 0; round < 3; ++round) {
      const int first = selector.Next();
      const int second = selector.Next();
      const int third = selector.Next();
      EXPECT_EQ(3, first + second + third) << seed;
      EXPECT_NE(first, second);
      EXPECT_NE(second, third);
      EXPECT_EQ(std::vector<int>(3, round + 1), selector.usage) << seed;
      if (round == 0) {
        firsts.insert(first);
        pairs.insert({first, second});
      }
    }
  }
  EXPECT_EQ((std::set<int>{0, 1, 2}), firsts);
  EXPECT_EQ(6u, pairs.size());  // every first pick was followed by both others
}

TEST(RandomSelector, SingleItemIsReturnedEveryTime) {
  CRandomSelector<std::string> selector;
  selector.Add("only");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ("only", selector.NextItem());
    EXPECT_EQ(0, selector.last);
  }
  EXPECT_EQ(5, selector.usage[0]);
}

// Candidates never hold the last pick while another index is allowed, and
// the excluded indices never.
TEST(RandomSelector, CandidatesAvoidTheLastPickAndTheExcluded) {
  CRandomSelector<int> selector;
  for (int i = 0; i < 4; ++i) selector.Add(i);
  selector.usage = {2, 1, 1, 1};
  selector.last = 1;
  selector.excluded = {3};
  EXPECT_EQ(std::vector<int>{2}, selector.GetCandidates());
  EXPECT_EQ(std::vector<int>{3}, selector.excluded);  // the last pick is excluded only for the call
  selector.excluded = {0, 2, 3};
  EXPECT_EQ(std::vector<int>{1}, selector.GetCandidates());  // nothing else: the last pick again
}

TEST(RandomSelector, EverythingExcludedWithoutPreviousPickFallsBackToAllItems) {
  std::set<int> picks;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    srand(seed);
    CRandomSelector<int> selector;
    for (int i = 0; i < 3; ++i) selector.Add(i);
    selector.excluded = {0, 1, 2};
    EXPECT_TRUE(selector.GetCandidates().empty());
    const int pick = selector.Next();
    ASSERT_GE(pick, 0);
    ASSERT_LT(pick, 3);
    EXPECT_EQ(1, selector.usage[pick]);
    picks.insert(pick);
  }
  EXPECT_EQ((std::set<int>{0, 1, 2}), picks);
}

// An empty selector has no candidates; a pick gives -1 and a null item and
// changes nothing.
TEST(RandomSelector, EmptySelectorGivesNoPickAndANullItem) {
  CRandomSelector<std::shared_ptr<int>> selector(0);
  EXPECT_TRUE(selector.GetCandidates().empty());
  EXPECT_EQ(-1, selector.Next());
  EXPECT_EQ(0, selector.last);
  EXPECT_EQ(nullptr, selector.NextItem());
  EXPECT_TRUE(selector.usage.empty());
}

}  // namespace
