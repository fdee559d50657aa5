// Tests of node retrieval over selection levels: the whole-graph fallback,
// direct index lists, per-group limits and parent descriptions.

#include "graph/data_retrieval/data_retrieval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mavel::data_retrieval {
namespace {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using values::Value;

// Five nodes of type "T" with ids unique_id(0) to unique_id(4) and titles "N0" to "N4", except
// node 3, whose title is the Int64 3; the expectations below treat them as indices 0 to 4 in
// insertion order.
DirGraph five_nodes() {
  DirGraph g;
  for (int i = 0; i < 5; ++i) {
    Value title = i == 3 ? Value::int64(3) : Value::string("N" + std::to_string(i));
    EXPECT_TRUE(g.add_node(NewNode(Value::unique_id(i), title, "T")).ok());
  }
  return g;
}

TEST(RetrievalWholeGraph, OnlyAFreshEmptyLevelStandsForAllNodes) {
  DirGraph g = five_nodes();
  // Node 1 is removed, so the whole-graph result must skip its slot and give {0, 2, 3, 4}.
  g.remove_node(1);
  struct Case {
    const char* name;
    bool narrowed;
    bool plan_step;
    size_t groups;
  };
  const std::vector<Case> cases = {
      {"fresh", false, false, 1},
      {"narrowed", true, false, 0},
      {"plan step", false, true, 0},
  };
  // Marking the level narrowed, or adding a plan step, each stops the level from standing for all
  // nodes, so get_nodes returns no group in those cases.
  for (const Case& c : cases) {
    CurrentSelection sel;
    if (c.narrowed) sel.levels.back().mark_narrowed();
    if (c.plan_step) sel.add_plan_step(schema::PlanStep("TYPE_FILTER", "T", 0));
    const schema::SelectionLevel& level = sel.levels.back();
    EXPECT_EQ(level.scope(schema::FreshLevel::AllNodes) == schema::LevelScope::AllNodes,
              c.groups == 1)
        << c.name;
    // Readers other than the narrowing calls take every case as no node.
    EXPECT_EQ(level.scope(schema::FreshLevel::Nothing), schema::LevelScope::Nothing) << c.name;
    std::vector<LevelNodes> got = get_nodes(g, sel, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(got.size(), c.groups) << c.name;
    if (c.groups == 1) {
      EXPECT_EQ(got[0].parent_title, "Root");
      EXPECT_EQ(got[0].nodes, (std::vector<uint32_t>{0, 2, 3, 4}));
    }
  }
  CurrentSelection sel;
  // An empty store yields no Root group, because an empty group is dropped in this form.
  EXPECT_TRUE(get_nodes(DirGraph(), sel, std::nullopt, std::nullopt, std::nullopt).empty());
  // With max_nodes 2 the slot walk stops after 0 and 2, having passed the removed slot 1.
  EXPECT_EQ(get_nodes(g, sel, std::nullopt, std::nullopt, 2)[0].nodes,
            (std::vector<uint32_t>{0, 2}));
}

TEST(RetrievalDirect, IndexListKeepsOrderAndDuplicatesSkipsDeadAndLimits) {
  DirGraph g = five_nodes();
  g.remove_node(1);
  CurrentSelection sel;
  struct Case {
    std::vector<uint32_t> indices;
    std::optional<size_t> limit;
    std::vector<uint32_t> expected;  // empty: no group
  };
  // First row: the duplicate 4 repeats, 99 names no slot and 1 was removed, which leaves {4, 4,
  // 0}; a limit of 0, a list with no live index, or an empty list yields no group at all.
  const std::vector<Case> cases = {
      {{4, 4, 99, 1, 0}, std::nullopt, {4, 4, 0}},
      {{2, 3, 4}, 2, {2, 3}},
      {{2, 3}, 0, {}},
      {{1, 99}, std::nullopt, {}},
      {{}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    std::vector<LevelNodes> got =
        get_nodes(g, sel, std::nullopt, std::span<const uint32_t>(c.indices), c.limit);
    if (c.expected.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].parent_title, "Direct Lookup");
    EXPECT_FALSE(got[0].parent_idx.has_value());
    EXPECT_EQ(got[0].nodes, c.expected);
  }
}

TEST(RetrievalGroups, ParentDescriptionsAndPerGroupLimit) {
  DirGraph g = five_nodes();
  CurrentSelection sel;
  schema::SelectionLevel& level = sel.levels.back();
  // Groups are added with parents null, 0, 3, 1, 2 and must come back as null, 0, 1, 2, 3.
  level.add_selection(std::nullopt, {4, 1});
  level.add_selection(0, {1, 2, 4});
  level.add_selection(3, {2});  // title is not a text
  level.add_selection(1, {0});  // parent removed below
  level.add_selection(2, {});   // a group without nodes still counts
  g.remove_node(1);
  // A limit of 1 keeps the first live node of each group: Root's {4, 1} gives {4}, and parent 0's
  // {1, 2, 4} gives {2} because 1 is removed.
  std::vector<LevelNodes> got = get_nodes(g, sel, std::nullopt, std::nullopt, 1);
  ASSERT_EQ(got.size(), 5u);
  // No parent first, then by parent index.
  EXPECT_EQ(got[0].parent_title, "Root");
  EXPECT_EQ(got[0].nodes, (std::vector<uint32_t>{4}));
  EXPECT_FALSE(got[0].parent_idx.has_value());
  EXPECT_EQ(got[1].parent_title, "N0");
  EXPECT_EQ(got[1].nodes, (std::vector<uint32_t>{2}));
  EXPECT_EQ(*got[1].parent_type, "T");
  EXPECT_EQ(*got[1].parent_id, Value::unique_id(0));
  EXPECT_EQ(got[2].parent_title, "Unknown");  // removed parent: index only
  EXPECT_EQ(*got[2].parent_idx, 1u);
  EXPECT_FALSE(got[2].parent_type.has_value());
  EXPECT_FALSE(got[2].parent_id.has_value());
  EXPECT_TRUE(got[3].nodes.empty());
  EXPECT_EQ(got[4].parent_title, "Unknown");  // live parent with an Int64 title
  EXPECT_EQ(*got[4].parent_type, "T");

  // 7 is 2 + 3 + 1 + 0 + 1 in retrieval order, so the removed node 1 is counted twice.
  EXPECT_EQ(level_node_count(sel), 7u);
  EXPECT_EQ(level_indices(sel), (std::vector<uint32_t>{4, 1, 1, 2, 4, 0, 2}));
  // The same order as level_indices without the two entries for the removed node 1.
  EXPECT_EQ(live_level_nodes(g, sel), (std::vector<uint32_t>{4, 2, 4, 0, 2}));
  // Index 5 is past the selection's levels, so no group is returned.
  EXPECT_TRUE(get_nodes(g, sel, 5, std::nullopt, std::nullopt).empty());
}

}  // namespace
}  // namespace mavel::data_retrieval
