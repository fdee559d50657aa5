// Tests of traversal over a store filled directly: neighbours by direction,
// the plain and filtered paths, connection conditions, the in-place form,
// the error order and what the selection records.

#include "graph/traversal_methods/traversal_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "graph/schema/test_peer.h"

namespace mavel::traversal_methods {
namespace {

using FC = values::FilterCondition;
using schema::CurrentSelection;
using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using schema::NodeData;
using schema::ParentKey;
using schema::PropertyMap;
using values::Value;

// A copy of the last level's group of `parent`, in stored order; a missing
// group fails the test.
std::vector<uint32_t> at(const CurrentSelection& s, ParentKey parent) {
  // found is empty when the last level has no group under parent; value_or(999) only labels a
  // parentless key in the message.
  auto found = s.levels.back().selections.find(parent);
  if (!found) {
    ADD_FAILURE() << "no group for parent " << parent.value_or(999);
    return {};
  }
  // Unlike group(), the stored order is kept, so a test that checks a sort reads groups through
  // this.
  return std::vector<uint32_t>(found->begin(), found->end());
}

using Nodes = std::vector<uint32_t>;

ConditionMap one(const char* field, FC c) {
  ConditionMap m;
  m.emplace(field, std::move(c));
  return m;
}

// Sorting makes comparisons independent of the order neighbours are gathered in, which
// collect_neighbours does not fix.
Nodes sorted(Nodes v) {
  std::sort(v.begin(), v.end());
  return v;
}

// a(0) b(1) c(2) d(3) e(4), all of type P.
// R: a->b {w:1}, a->c {w:5}, d->a {}, b->b {w:2}, c->a {w:3}
// S: b->e, c->d
class TraversalTest : public ::testing::Test {
 protected:
  // The enumerators serve as node indices, matching the order SetUp adds the five nodes to an
  // empty graph.
  enum : uint32_t { a, b, c, d, e };

  void SetUp() override {
    for (const char* t : {"a", "b", "c", "d", "e"}) {
      // Both values passed to NewNode are the letter, so the title filter and sort below compare
      // letters.
      ASSERT_TRUE(g_.add_node(NewNode(Value::string(t), Value::string(t), "P")).ok());
    }
    edge(a, b, "R", 1);
    edge(a, c, "R", 5);
    // A weight of -1 gives an empty property map (see edge), so d->a carries no w, which the
    // IsNull cases rely on.
    edge(d, a, "R", -1);
    edge(b, b, "R", 2);
    edge(c, a, "R", 3);
    edge(b, e, "S", -1);
    edge(c, d, "S", -1);
  }
  void edge(uint32_t s, uint32_t t, const char* type, int w) {
    PropertyMap props;
    if (w >= 0) props.set("w", Value::int64(w));
    ASSERT_TRUE(g_.add_edge(s, t, EdgeData(type, std::move(props))).ok());
  }
  // A selection whose last level holds `nodes` as its parentless group.
  CurrentSelection from(Nodes nodes) {
    // The default selection already holds one level; the nodes go in as its parentless group, and
    // mark_narrowed makes the level hold just them, as a traversal result does.
    CurrentSelection s;
    s.levels.back().add_selection(std::nullopt, std::move(nodes));
    s.levels.back().mark_narrowed();
    return s;
  }
  static Nodes group(const CurrentSelection& s, ParentKey parent) {
    const auto& groups = s.levels.back().selections;
    auto found = groups.find(parent);
    EXPECT_TRUE(found.has_value()) << "no group for parent " << parent.value_or(999);
    return found ? sorted(Nodes(found->begin(), found->end())) : Nodes{};
  }

  DirGraph g_;
};

// From a both ways, out a->b, a->c and in d->a, c->a give b, c, d with c once; from b both ways,
// out b->b and in a->b, b->b give a and b.
TEST_F(TraversalTest, NeighboursByDirection) {
  struct Case {
    uint32_t start;
    std::optional<std::string> direction;
    Nodes expected;
  } cases[] = {
      {a, "outgoing", {b, c}},      {a, "incoming", {c, d}},
      {a, std::nullopt, {b, c, d}},  // c is reached both ways, listed once
      {b, std::nullopt, {a, b}},     // the self-loop puts b into its own group once
      {b, "outgoing", {b}},
  };
  for (const Case& k : cases) {
    CurrentSelection s = from({k.start});
    TraversalOptions o;
    o.direction = k.direction;
    ASSERT_TRUE(make_traversal(g_, s, "R", o).ok());
    ASSERT_EQ(s.levels.size(), 2u);
    EXPECT_EQ(s.current_level, 1u);
    EXPECT_EQ(group(s, k.start), k.expected) << k.start << " " << k.direction.value_or("both");
    const auto& ops = s.levels.back().operations;
    ASSERT_EQ(ops.size(), 1u);
    const auto& rec = std::get<schema::TraverseOperation>(ops[0]);
    EXPECT_EQ(rec.connection_type, "R");
    // The record keeps the direction text as given and, with no options set, no node limit.
    EXPECT_EQ(rec.direction, k.direction);
    EXPECT_FALSE(rec.max_nodes);
  }
}

// Each case passes every check before the one it targets: type Q fails first though level 5 and
// the direction are also bad; level 1 is past the only level; the default level has no group;
// direction text must match exactly, so upper case and an empty string fail.
TEST_F(TraversalTest, ErrorsComeInOrderAndChangeNothing) {
  const std::string bad_type = "Connection type 'Q' does not exist in graph";
  const std::string bad_dir = "Invalid direction: OUTGOING. Must be 'incoming' or 'outgoing'";
  struct Case {
    const char* type;
    std::optional<size_t> level;
    const char* direction;
    bool with_group;
    std::string message;
  } cases[] = {
      {"Q", 5, "OUTGOING", false, bad_type},
      {"R", 1, "OUTGOING", false, kNoSourceLevel},
      {"R", std::nullopt, "OUTGOING", false, kNoSourceNodes},
      {"R", std::nullopt, "OUTGOING", true, bad_dir},
      {"R", std::nullopt, "", true, "Invalid direction: . Must be 'incoming' or 'outgoing'"},
  };
  for (const Case& k : cases) {
    CurrentSelection s = k.with_group ? from({a}) : CurrentSelection();
    // traverse returns before adding its plan step, so the levels, groups and execution plan must
    // all equal the state before.
    const CurrentSelection before = s;
    TraversalOptions o;
    o.level_index = k.level;
    o.direction = k.direction;
    util::Status st = traverse(g_, s, k.type, o);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, k.message);
    EXPECT_EQ(s.levels.size(), before.levels.size());
    EXPECT_EQ(s.levels.back().selections, before.levels.back().selections);
    EXPECT_TRUE(s.execution_plan.empty());
  }
  // A level whose only group is empty still counts as having a group.
  CurrentSelection s = from({});
  // With no start nodes the plain path appends no group, yet the call succeeds.
  EXPECT_TRUE(make_traversal(g_, s, "R", {}).ok());
}

// e has no R connection. The plain path appends only non-empty groups (a and b); any option sends
// every start through process, so e keeps an empty group, even for an empty condition map or a
// limit of 0.
TEST_F(TraversalTest, OptionsKeepEmptyGroupsPlainTraversalDropsThem) {
  struct Case {
    const char* name;
    TraversalOptions options;
    size_t groups;
    size_t e_group_size;  // SIZE_MAX: e has no group
  };
  TraversalOptions plain, limit10, empty_filter, limit0;
  limit10.max_nodes = 10;
  empty_filter.filter_target = ConditionMap{};
  limit0.max_nodes = 0;
  const Case cases[] = {
      {"plain", plain, 2, SIZE_MAX},
      {"max_nodes 10", limit10, 3, 0},
      {"empty filter_target", empty_filter, 3, 0},
      {"max_nodes 0", limit0, 3, 0},
  };
  for (const Case& k : cases) {
    CurrentSelection s = from({a, b, e});
    ASSERT_TRUE(make_traversal(g_, s, "R", k.options).ok()) << k.name;
    const auto& groups = s.levels.back().selections;
    EXPECT_EQ(groups.size(), k.groups) << k.name;
    auto found = groups.find(ParentKey(e));
    EXPECT_EQ(found ? found->size() : SIZE_MAX, k.e_group_size) << k.name;
    if (k.options.max_nodes == 0u) {
      for (const schema::GroupView& g : groups) EXPECT_TRUE(g.nodes.empty());
    }
  }
}

// From a both ways over R: a->b w=1, a->c w=5, c->a w=3, d->a without w. c passes greater-than 2
// by either edge; a missing w passes only IsNull, so not_equals 1 drops both b and d; no edge has
// zz, so nothing passes.
TEST_F(TraversalTest, ConnectionConditions) {
  struct Case {
    const char* name;
    ConditionMap conditions;
    Nodes expected;  // from a, both ways
  } cases[] = {
      {"greater", one("w", FC::greater_than(Value::int64(2))), {c}},
      {"missing passes is_null only", one("w", FC::is_null()), {d}},
      {"is_not_null", one("w", FC::is_not_null()), {b, c}},
      {"missing fails not_equals", one("w", FC::not_equals(Value::int64(1))), {c}},
      {"unknown key", one("zz", FC::equals(Value::int64(1))), {}},
  };
  for (const Case& k : cases) {
    CurrentSelection s = from({a});
    TraversalOptions o;
    o.filter_connection = k.conditions;
    ASSERT_TRUE(make_traversal(g_, s, "R", o).ok());
    EXPECT_EQ(group(s, a), k.expected) << k.name;
  }
}

TEST_F(TraversalTest, ParallelConnectionsReachANodeOnce) {
  // A second a->b of the same type: b is listed once, and reached when either
  // connection passes the conditions.
  edge(a, b, "R", 9);
  // Outgoing from a, b now has w=1 and w=9 and c has w=5; a node is kept when any one of its
  // connections passes.
  struct Case {
    const char* name;
    std::optional<ConditionMap> conditions;
    Nodes expected;  // from a, outgoing
  } cases[] = {
      {"no condition", std::nullopt, {b, c}},
      {"only the new one passes", one("w", FC::greater_than(Value::int64(8))), {b}},
      {"only the old one passes", one("w", FC::equals(Value::int64(1))), {b}},
      {"both pass", one("w", FC::less_than(Value::int64(10))), {b, c}},
  };
  for (const Case& k : cases) {
    for (bool in_place : {false, true}) {
      CurrentSelection s = from({a});
      // in_place rewrites only parented groups, so a group under a holding a itself is added; it
      // is replaced by what a reaches, under the same key group() reads in the new-level form.
      if (in_place) s.levels.back().add_selection(ParentKey(a), {a});
      TraversalOptions o;
      o.direction = "outgoing";
      o.filter_connection = k.conditions;
      o.new_level = !in_place;
      ASSERT_TRUE(make_traversal(g_, s, "R", o).ok());
      EXPECT_EQ(group(s, a), k.expected) << k.name << (in_place ? " in place" : "");
    }
  }
}

TEST_F(TraversalTest, TargetFilterSortAndLimitPerParent) {
  CurrentSelection s = from({a, b});
  TraversalOptions o;
  o.filter_target = one("title", FC::not_equals(Value::string("d")));
  o.sort_target = filtering_methods::SortFields{{"title", false}};
  o.max_nodes = 1;
  ASSERT_TRUE(make_traversal(g_, s, "R", o).ok());
  // a reaches b, c, d: d is filtered out, the descending sort puts c first.
  EXPECT_EQ(at(s, a), Nodes({c}));
  // b reaches itself over the self-loop and a over a->b; the descending title sort puts b before a
  // and the limit keeps b.
  EXPECT_EQ(at(s, b), Nodes({b}));
  const auto& rec = std::get<schema::TraverseOperation>(s.levels.back().operations[0]);
  EXPECT_EQ(rec.max_nodes, 1u);
}

TEST_F(TraversalTest, InPlaceRewritesParentedGroups) {
  CurrentSelection s = from({a});
  // First traversal: a outgoing over R gives level 1 with a's group {b, c}.
  ASSERT_TRUE(make_traversal(g_, s, "R", {.direction = "outgoing"}).ok());
  TraversalOptions o;
  o.new_level = false;
  o.direction = "outgoing";
  ASSERT_TRUE(traverse(g_, s, "S", o).ok());
  // In place keeps two levels; only traverse records a plan step, so the plan holds one, counting
  // 2 nodes (b, c) before and 2 (d, e) after.
  ASSERT_EQ(s.levels.size(), 2u);
  // a's group {b, c} is replaced by what b and c reach over S.
  EXPECT_EQ(group(s, a), Nodes({d, e}));
  ASSERT_EQ(s.levels.back().operations.size(), 1u);
  EXPECT_EQ(std::get<schema::TraverseOperation>(s.levels.back().operations[0]).connection_type,
            "S");
  ASSERT_EQ(s.execution_plan.size(), 1u);
  EXPECT_EQ(s.execution_plan[0].estimated_rows, 2u);
  EXPECT_EQ(s.execution_plan[0].actual_rows, 2u);
}

TEST_F(TraversalTest, InPlaceLeavesParentlessGroupButReplacesOperations) {
  CurrentSelection s = from({a, b});
  s.levels.back().operations.emplace_back(schema::CustomOperation{"earlier"});
  // The level has only a parentless group, so its groups stay as they were, yet its operation list
  // is cleared and holds only the new traverse record.
  ASSERT_TRUE(make_traversal(g_, s, "R", {.new_level = false}).ok());
  EXPECT_EQ(s.levels.size(), 1u);
  EXPECT_EQ(group(s, std::nullopt), Nodes({a, b}));
  ASSERT_EQ(s.levels.back().operations.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<schema::TraverseOperation>(s.levels.back().operations[0]));
}

TEST_F(TraversalTest, NodeUnderTwoParentsGivesOneGroup) {
  CurrentSelection s;
  s.levels.back().add_selection(ParentKey(d), {a});
  s.levels.back().add_selection(ParentKey(c), {a, b});
  // a appears under parents d and c but is a start once, so the new level holds groups for a ({b,
  // c}) and b ({b}) only.
  ASSERT_TRUE(make_traversal(g_, s, "R", {.direction = "outgoing"}).ok());
  const auto& groups = s.levels.back().selections;
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(group(s, a), Nodes({b, c}));
}

TEST_F(TraversalTest, EarlierLevelAsSourceAndPlanCountsLastLevel) {
  CurrentSelection s = from({a, e});
  // Level 1: a reaches b and c outgoing; e has no outgoing R, so it gets no group.
  ASSERT_TRUE(traverse(g_, s, "R", {.direction = "outgoing"}).ok());
  // level_index 0 starts again from {a, e} both ways over S: a has no S connection, e is reached
  // by b->e. The estimate counts level 1, the last level before the call.
  ASSERT_TRUE(traverse(g_, s, "S", {.level_index = 0}).ok());
  ASSERT_EQ(s.levels.size(), 3u);
  EXPECT_EQ(group(s, e), Nodes({b}));  // e's incoming S connection
  ASSERT_EQ(s.execution_plan.size(), 2u);
  EXPECT_EQ(s.execution_plan[1].operation, "TRAVERSE");
  EXPECT_EQ(s.execution_plan[1].node_type, "S");
  EXPECT_EQ(s.execution_plan[1].estimated_rows, 2u);  // a's group {b, c}
  EXPECT_EQ(s.execution_plan[1].actual_rows, 1u);
}

TEST_F(TraversalTest, ReachingNothingLeavesANarrowedEmptyLevel) {
  CurrentSelection s = from({e});
  ASSERT_TRUE(traverse(g_, s, "R", {}).ok());
  EXPECT_TRUE(s.levels.back().selections.empty());
  // The empty level is narrowed, so even read with FreshLevel::AllNodes its scope is Nothing.
  EXPECT_EQ(s.levels.back().scope(schema::FreshLevel::AllNodes), schema::LevelScope::Nothing);
  // Removed or out-of-range start nodes have no neighbours.
  CurrentSelection stale = from({4000000000u, 77});
  // Neither index is a live node, so walk_adjacency finishes each at once without a connection.
  ASSERT_TRUE(make_traversal(g_, stale, "R", {}).ok());
  EXPECT_TRUE(stale.levels.back().selections.empty());
}

TEST_F(TraversalTest, ConnectionTypesSurviveUpkeep) {
  // Compaction renumbers nodes and rebuilds the types in use; a type known
  // only from metadata is still accepted.
  g_.remove_node(a);
  // vacuum must report renumbered nodes; the four survivors become 0 to 3, the starts below. The
  // test peer empties the type set so reindex alone must refill it.
  ASSERT_FALSE(g_.vacuum().empty());
  schema::DirGraphTestPeer::connection_types(g_).clear();
  g_.reindex();
  CurrentSelection s = from({0, 1, 2, 3});
  EXPECT_TRUE(make_traversal(g_, s, "S", {}).ok());
  EXPECT_TRUE(make_traversal(g_, s, "R", {}).ok());
  DirGraph meta_only;
  ASSERT_TRUE(meta_only.add_node(NewNode(Value::int64(1), Value::null(), "P")).ok());
  meta_only.upsert_connection_type_metadata("M", "P", "P", {});
  CurrentSelection m = from({0});
  // M has metadata but no connection, so the traversal succeeds and, reaching nothing, appends no
  // group.
  EXPECT_TRUE(make_traversal(meta_only, m, "M", {}).ok());
  EXPECT_TRUE(m.levels.back().selections.empty());
}

// 200 leaves, each twice a target of hub and once its source: 600 connections per walk of hub, hub
// listed twice as a start, yet each leaf comes out once; leaves are added in index order, so the
// sorted result equals them.
TEST(CollectNeighbours, LargeFanOutStaysDistinct) {
  DirGraph g;
  const uint32_t hub = g.add_node(NewNode(Value::int64(0), Value::null(), "P")).value();
  std::vector<uint32_t> leaves;
  for (int i = 1; i <= 200; ++i) {
    leaves.push_back(g.add_node(NewNode(Value::int64(i), Value::null(), "P")).value());
  }
  // Every leaf twice out and once in: the hash set takes over past a few entries.
  for (int round = 0; round < 2; ++round) {
    for (uint32_t l : leaves) ASSERT_TRUE(g.add_edge(hub, l, EdgeData("R")).ok());
  }
  for (uint32_t l : leaves) ASSERT_TRUE(g.add_edge(l, hub, EdgeData("R")).ok());
  const uint32_t starts[] = {hub, hub};
  Nodes got = collect_neighbours(g, starts, interner::Symbol("R"), Direction::kBoth, nullptr);
  EXPECT_EQ(sorted(got), leaves);
}

// Many start nodes walked in interleaved lanes give, per start node, exactly
// the neighbours a plain walk of its lists gives.
TEST(WalkAdjacency, MatchesAPlainWalkOnARandomGraph) {
  DirGraph g;
  std::mt19937 rng(7);
  const uint32_t n = 300;
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_TRUE(g.add_node(NewNode(Value::int64(i), Value::null(), "P")).ok());
  }
  for (int i = 0; i < 1500; ++i) {
    // Every 50th edge targets node 0 (rng() % 1 is 0), making it a hub; s can equal t, giving
    // loops.
    const uint32_t s = rng() % n, t = rng() % (i % 50 == 0 ? 1 : n);  // a few hubs and loops
    ASSERT_TRUE(g.add_edge(s, t, EdgeData(rng() % 3 == 0 ? "S" : "R")).ok());
  }
  for (uint32_t i = 0; i < n; i += 37) g.remove_node(i);
  const interner::Symbol r("R");
  std::vector<uint32_t> starts;
  // Since 7 and 305 share no factor, each index 0 to 304 appears once; 300 to 304 are past the
  // nodes.
  for (uint32_t i = 0; i < n + 5; ++i) starts.push_back((i * 7) % (n + 5));  // stale ones too
  for (Direction dir : {Direction::kOutgoing, Direction::kIncoming, Direction::kBoth}) {
    std::vector<std::vector<uint32_t>> got(starts.size());
    std::vector<int> done(starts.size(), 0);
    std::vector<std::vector<uint32_t>> lane_nodes(kWalkLanes);
    walk_adjacency(
        g.graph(), starts, dir,
        [&](size_t lane, const EdgeData& e, uint32_t other) {
          if (e.connection_type == r) lane_nodes[lane].push_back(other);
        },
        [&](size_t lane, size_t pos) {
          // The lane's list is moved out and cleared so the lane's next start node begins empty.
          got[pos] = sorted(std::move(lane_nodes[lane]));
          lane_nodes[lane].clear();
          ++done[pos];
        });
    for (size_t p = 0; p < starts.size(); ++p) {
      EXPECT_EQ(done[p], 1);
      Nodes expected;
      if (dir != Direction::kIncoming) {
        for (const auto& adj : g.graph().out_edges(starts[p])) {
          if (adj.data.connection_type == r) expected.push_back(adj.other);
        }
      }
      if (dir != Direction::kOutgoing) {
        for (const auto& adj : g.graph().in_edges(starts[p])) {
          if (adj.data.connection_type == r) expected.push_back(adj.other);
        }
      }
      EXPECT_EQ(got[p], sorted(expected)) << "start " << starts[p];
    }
  }
}

TEST(ChildrenLists, FormatPropertyList) {
  const std::vector<std::string> abc = {"a", "b", "c"};                    // "a, b, c": 7 bytes
  const std::vector<std::string> accented = {"\xC3\xA9\xC3\xA9\xC3\xA9"};  // 6 bytes
  struct Case {
    const std::vector<std::string>* values;
    std::optional<size_t> max_length;
    const char* text;
  };
  // 7 fits exactly; 6 keeps 3 bytes; 3 and below keep none. For the 6-byte text, max 5 keeps 2
  // bytes, which utf8_floor leaves whole; max 4 keeps 1, which it cuts back to 0.
  const Case cases[] = {
      {&abc, std::nullopt, "a, b, c"},
      {&abc, 7, "a, b, c"},
      {&abc, 6, "a, ..."},
      {&abc, 3, "..."},
      {&abc, 2, "..."},
      {&abc, 0, "..."},
      {&accented, 5, "\xC3\xA9..."},
      {&accented, 4, "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_property_list(*c.values, c.max_length), c.text) << c.text;
  }
  // An empty list joins to an empty text, which fits even a limit of 0, so no "..." is added.
  EXPECT_EQ(format_property_list({}, 0), "");
}

TEST(ChildrenLists, ValueTexts) {
  // -0.0 keeps its sign as "-0"; the date goes through parse_date and comes back as the same text.
  const std::vector<std::pair<Value, const char*>> cases = {
      {Value::unique_id(7), "7"},
      {Value::int64(-3), "-3"},
      {Value::float64(2.0), "2"},
      {Value::float64(0.5), "0.5"},
      {Value::float64(-0.0), "-0"},
      {Value::string("x y"), "x y"},
      {Value::boolean(true), "true"},
      {Value::null(), "null"},
      {Value::date(*values::parse_date("2024-01-31")), "2024-01-31"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(value_list_text(v), text);
}

}  // namespace
}  // namespace mavel::traversal_methods
