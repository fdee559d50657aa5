// Tests of the set algebra on selections: the four results, what the first
// selection keeps, aliasing and the errors for selections without levels.

#include "graph/set_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/schema/selection_testing.h"

namespace mavel::set_operations {
namespace {

using schema::CurrentSelection;
using schema::ParentKey;
using Nodes = std::vector<uint32_t>;
using Op = util::Status (*)(CurrentSelection&, const CurrentSelection&);

using schema::testing::parentless;

// Returns the sorted nodes of the last level's single parentless group and fails the test on any
// other shape. Sorting makes the result order irrelevant to the comparisons.
Nodes only_group(const CurrentSelection& s) {
  const auto& groups = s.levels.back().selections;
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_TRUE(groups.find(std::nullopt).has_value());
  // Guards the groups[0] read when the expectations above have already failed.
  if (groups.empty()) return {};
  Nodes v(groups[0].nodes.begin(), groups[0].nodes.end());
  std::sort(v.begin(), v.end());
  return v;
}

// First: an earlier level, then a last level with node 2 under two parents.
CurrentSelection first_selection() {
  CurrentSelection s;
  // A new selection already has a level, so this fills the earlier level with node 9.
  s.levels.back().add_selection(std::nullopt, {9});
  s.add_level();
  s.levels.back().add_selection(ParentKey(7), {1, 2});
  s.levels.back().add_selection(ParentKey(8), {2, 3});
  // The operation record and the plan step below must survive every set operation, as checked by
  // the Results test.
  s.levels.back().operations.emplace_back(schema::CustomOperation{"kept"});
  s.add_plan_step(schema::PlanStep("TRAVERSE", "R", 1));
  return s;
}

CurrentSelection second_selection(Nodes nodes) {
  CurrentSelection s;
  // This group sits on the earlier level, so node 100 must never appear in any result.
  s.levels.back().add_selection(ParentKey(1), {100});  // an earlier level is ignored
  s.add_level();
  s.levels.back().add_selection(std::nullopt, std::move(nodes));
  return s;
}

// The first selection's node set is {1,2,3}, so intersection with {2,3,4} gives {2,3} and
// difference gives {1}. A second list with a repeated 3 still covers the whole first set, so
// difference leaves nothing.
TEST(SetOperations, Results) {
  struct Case {
    const char* name;
    Op op;
    Nodes other;
    Nodes expected;
  } cases[] = {
      {"union", union_selections, {2, 3, 4}, {1, 2, 3, 4}},
      {"intersection", intersection_selections, {2, 3, 4}, {2, 3}},
      {"difference", difference_selections, {2, 3, 4}, {1}},
      {"symmetric", symmetric_difference_selections, {2, 3, 4}, {1, 4}},
      {"intersection empty", intersection_selections, {5}, {}},
      {"difference of superset", difference_selections, {1, 2, 3, 3}, {}},
      {"union with empty", union_selections, {}, {1, 2, 3}},
  };
  for (const Case& k : cases) {
    CurrentSelection first = first_selection();
    const CurrentSelection second = second_selection(k.other);
    // This copy lets the last check confirm that the second operand's groups are untouched.
    const CurrentSelection second_before = second;
    ASSERT_TRUE(k.op(first, second).ok()) << k.name;
    EXPECT_EQ(only_group(first), k.expected) << k.name;
    // The level must not read as all nodes even when the group is empty, as in "intersection
    // empty".
    EXPECT_NE(first.levels.back().scope(schema::FreshLevel::AllNodes), schema::LevelScope::AllNodes)
        << k.name;
    // Everything but the last level's groups stays.
    ASSERT_EQ(first.levels.size(), 2u);
    EXPECT_EQ(parentless(first.levels[0]), Nodes({9}));
    EXPECT_EQ(first.levels.back().operations.size(), 1u);
    EXPECT_EQ(first.execution_plan.size(), 1u);
    EXPECT_EQ(first.current_level, 1u);
    EXPECT_EQ(second.levels.back().selections, second_before.levels.back().selections);
  }
}

TEST(SetOperations, FreshSelectionIsEmptyAndSelfUnionDeduplicates) {
  // A fresh selection's last level lists no nodes, so union with {4,5} gives {4,5} and
  // intersection gives an empty group rather than all nodes.
  CurrentSelection fresh;
  CurrentSelection other = second_selection({4, 5});
  ASSERT_TRUE(union_selections(fresh, other).ok());
  EXPECT_EQ(only_group(fresh), Nodes({4, 5}));
  CurrentSelection fresh2;
  ASSERT_TRUE(intersection_selections(fresh2, other).ok());
  EXPECT_EQ(only_group(fresh2), Nodes{});

  CurrentSelection s = first_selection();
  // Both sets are read before the write, so uniting {1,2,3} with itself gives {1,2,3}. The next
  // check confirms that node 2 is not listed twice.
  ASSERT_TRUE(union_selections(s, s).ok());  // the same object as both operands
  EXPECT_EQ(only_group(s), Nodes({1, 2, 3}));
  EXPECT_EQ(parentless(s.levels.back()).size(), 3u);
}

TEST(SetOperations, SelectionsWithoutLevels) {
  CurrentSelection none;
  // Clearing the levels leaves a selection with no last level at all.
  none.levels.clear();
  CurrentSelection ok = second_selection({1});
  util::Status a = union_selections(none, ok);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message, "No valid target selection level");
  // The failing call must leave ok's last level as it was, as the final check confirms.
  util::Status b = difference_selections(ok, none);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().message, "No valid source selection level");
  EXPECT_EQ(parentless(ok.levels.back()), Nodes({1}));
}

}  // namespace
}  // namespace mavel::set_operations
