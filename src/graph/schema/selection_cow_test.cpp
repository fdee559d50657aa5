// Copies of a selection share the levels and plan steps neither changes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/schema/selection.h"

namespace mavel::schema {
namespace {

TEST(CowList, CopiesShareElementsUntilOneIsWritten) {
  CowList<std::string> a;
  // 100 strings fill four chunks of 32: three full chunks and one chunk holding 4.
  for (int i = 0; i < 100; ++i) a.push_back(std::to_string(i));
  const CowList<std::string> b = a;
  const CowList<std::string>& ca = a;
  for (size_t i = 0; i < 100; ++i) EXPECT_EQ(&ca[i], &b[i]);

  // The non-const operator[] gives a a private copy of chunk 1 and of element 40; b keeps the old
  // chunk and element.
  a[40] += "!";
  EXPECT_EQ(ca[40], "40!");
  EXPECT_EQ(b[40], "40");
  EXPECT_NE(&ca[40], &b[40]);
  // Only the written element was copied.
  EXPECT_EQ(&ca[41], &b[41]);
  // Element 99 sits in chunk 3, which a never wrote, so the two lists still share it.
  EXPECT_EQ(&ca[99], &b[99]);

  // Because 100 % 32 is 4, no new chunk is made; own_chunk copies chunk 3 before appending, so b's
  // chunk stays at 4 elements.
  a.push_back("100");
  a.back() += "?";
  EXPECT_EQ(a.size(), 101u);
  EXPECT_EQ(b.size(), 100u);
  EXPECT_EQ(b.back(), "99");
  EXPECT_EQ(ca[100], "100?");

  CowList<std::string> c = b;
  c.clear();
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(b.size(), 100u);
  std::string joined;
  // Only the strings "0" to "9" have size 1.
  for (const std::string& s : b) joined += s.size() == 1 ? s : "";
  EXPECT_EQ(joined, "0123456789");
}

TEST(CowList, ChainedSelectionsShareEarlierLevels) {
  CurrentSelection s;
  s.levels.back().add_selection(std::nullopt, {1, 2});
  std::vector<CurrentSelection> chain{s};
  for (int i = 0; i < 200; ++i) {
    CurrentSelection next = chain.back();
    next.add_level();
    next.levels.back().add_selection(static_cast<uint32_t>(i), {static_cast<uint32_t>(i)});
    // add_plan_step also marks the new level as narrowed.
    next.add_plan_step(PlanStep("TRAVERSE", "R", 1));
    chain.push_back(std::move(next));
  }
  // Read through const references: the non-const accessors are for writing.
  const std::vector<CurrentSelection>& seen = chain;
  const CurrentSelection& last = seen.back();
  const CurrentSelection& first = seen.front();
  EXPECT_EQ(last.levels.size(), 201u);
  EXPECT_EQ(first.levels.size(), 1u);
  // Level 0 is copied along the chain but never written, so every selection reads the same object.
  EXPECT_EQ(&last.levels[0], &first.levels[0]);
  EXPECT_EQ(&last.levels[100], &seen[150].levels[100]);
  EXPECT_EQ(&last.execution_plan[10], &seen[11].execution_plan[10]);

  // Writing a shared level of one selection leaves the others alone.
  CurrentSelection branch = chain[100];
  // Level 50 holds parent 49's one-node group; adding a parentless group of 1 gives 2 nodes in
  // branch's private copy only.
  branch.levels[50].add_selection(std::nullopt, {9});
  EXPECT_EQ(branch.levels[50].node_count(), 2u);
  EXPECT_EQ(seen[100].levels[50].node_count(), 1u);
  EXPECT_EQ(last.levels[50].node_count(), 1u);
  branch.execution_plan.back().actual_rows = 5;
  EXPECT_FALSE(seen[100].execution_plan.back().actual_rows.has_value());
}

}  // namespace
}  // namespace mavel::schema
