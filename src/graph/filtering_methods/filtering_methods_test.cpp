// Tests of condition filtering over a store filled directly: the scan, the
// type path, the index paths (which must answer exactly as the scan does) and
// the narrowing operations on a selection's last level.

#include "graph/filtering_methods/filtering_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "graph/schema/test_peer.h"

namespace mavel::filtering_methods {
namespace {

using FC = values::FilterCondition;
using schema::CurrentSelection;
using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using schema::PropertyMap;

// Used both as a stored value and as an operand, so the index paths must treat NaN exactly as the
// scan does, whatever that treatment is.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One property for add(). The name is only read while add() runs, so a literal or a string that
// outlives the call will do.
struct Prop {
  const char* name;
  Value value;
};

// Builds the node with its title as both id and title, so "id" and "title" conditions can be
// tested on the same text. It returns the slot index the store hands back; the tests use these
// indices as node ids and in expected lists.
uint32_t add(DirGraph& g, const char* type, const char* title, std::vector<Prop> props) {
  PropertyMap map;
  for (Prop& p : props) map.set(p.name, std::move(p.value));
  auto r = g.add_node(NewNode(Value::string(title), Value::string(title), type, std::move(map)));
  EXPECT_TRUE(r.ok());
  return r.value();
}

// Wraps a single field condition in a ConditionMap, which is the form filter_nodes_by_conditions
// and filter take.
ConditionMap one(const char* field, FC c) {
  ConditionMap m;
  m.emplace(field, std::move(c));
  return m;
}

// Copies one group of the selection's last level, where nullopt names the parentless group a fresh
// filter fills. A missing group reads as empty, so tests can compare emptied and dropped groups
// the same way.
std::vector<uint32_t> group(const CurrentSelection& s, schema::ParentKey parent = std::nullopt) {
  auto found = s.last_level()->selections.find(parent);
  return found ? std::vector<uint32_t>(found->begin(), found->end()) : std::vector<uint32_t>{};
}

// A store whose property "x" holds the same number in every kind, beside
// texts, Null, NaN, huge integers and nodes without it.
class IndexAgreement : public ::testing::Test {
 protected:
  // Slots follow the add order: i30=0, f30=1, u30=2, s30=3, null=4, nan=5, big1=6, big2=7, none=8,
  // neg0=9, i0=10. big1 is 2^53+1, which no double holds, beside big2 = 2^53, the double nearest
  // it; neg0 and i0 are the two zeros.
  void SetUp() override {
    add(g_, "T", "i30", {{"x", Value::int64(30)}, {"y", Value::string("a")}});
    add(g_, "T", "f30", {{"x", Value::float64(30.0)}, {"y", Value::string("a")}});
    add(g_, "T", "u30", {{"x", Value::unique_id(30)}, {"y", Value::string("b")}});
    add(g_, "T", "s30", {{"x", Value::string("30")}, {"y", Value::string("a")}});
    add(g_, "T", "null", {{"x", Value::null()}, {"y", Value::null()}});
    add(g_, "T", "nan", {{"x", Value::float64(kNaN)}, {"y", Value::string("a")}});
    add(g_, "T", "big1", {{"x", Value::int64(9007199254740993)}, {"y", Value::string("a")}});
    add(g_, "T", "big2", {{"x", Value::float64(9007199254740992.0)}, {"y", Value::string("a")}});
    add(g_, "T", "none", {{"y", Value::string("a")}});
    add(g_, "T", "neg0", {{"x", Value::float64(-0.0)}, {"y", Value::string("a")}});
    add(g_, "T", "i0", {{"x", Value::int64(0)}, {"y", Value::string("b")}});
    // The copy is taken before any index exists, so plain_ can only answer by scanning. Moving it
    // below create_index would compare the index paths with themselves.
    plain_ = g_;
    g_.create_index("T", "x");
    g_.create_index("T", "y");
    const std::vector<std::string> xy = {"x", "y"};
    g_.create_composite_index("T", xy);
  }
  std::vector<uint32_t> input() const {
    // Input order differs from slot order and holds a duplicate and a stale index.
    return {10, 3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 0, 99};
  }
  // g_ carries single-field indexes on x and y and a composite (x, y) index; plain_ holds the same
  // nodes without any.
  DirGraph g_, plain_;
};

TEST_F(IndexAgreement, EqualityAnswersLikeTheScan) {
  // Every stored kind of x as an operand, plus values no node holds (31, 30.5, true), so each path
  // is checked for both finding and finding nothing.
  const std::vector<Value> operands = {Value::int64(30),
                                       Value::float64(30.0),
                                       Value::unique_id(30),
                                       Value::string("30"),
                                       Value::null(),
                                       Value::float64(kNaN),
                                       Value::int64(9007199254740993),
                                       Value::float64(9007199254740992.0),
                                       Value::int64(0),
                                       Value::float64(-0.0),
                                       Value::int64(31),
                                       Value::float64(30.5),
                                       Value::boolean(true)};
  for (const Value& x : operands) {
    SCOPED_TRACE(x.debug_text());
    // Four shapes per operand: a lone equality (single-field index), two equalities (composite
    // index), an equality beside a not-equals, and an equality paired with a Null equality.
    const std::vector<ConditionMap> maps = [&] {
      std::vector<ConditionMap> m;
      m.push_back(one("x", FC::equals(x)));
      ConditionMap two = one("x", FC::equals(x));
      two.emplace("y", FC::equals(Value::string("a")));
      m.push_back(two);  // the composite index path
      ConditionMap mixed = one("x", FC::equals(x));
      mixed.emplace("y", FC::not_equals(Value::string("b")));
      m.push_back(mixed);
      // A node whose combination is all Null is not filed in a composite index.
      ConditionMap nulls = one("x", FC::equals(x));
      nulls.emplace("y", FC::equals(Value::null()));
      m.push_back(nulls);
      return m;
    }();
    // Input order, the duplicate 0 and the out-of-range 99 go through both stores, so the index
    // path must also keep order, repeats and skips exactly as the scan does.
    for (const ConditionMap& m : maps) {
      const auto with_index = filter_nodes_by_conditions(g_, input(), m);
      const auto scanned = filter_nodes_by_conditions(plain_, input(), m);
      EXPECT_EQ(with_index, scanned);
    }
  }
  // Only node 4 has Null in both fields; the answer must still contain it although the composite
  // index does not file that combination.
  ConditionMap both_null = one("x", FC::equals(Value::null()));
  both_null.emplace("y", FC::equals(Value::null()));
  EXPECT_EQ(filter_nodes_by_conditions(g_, input(), both_null), (std::vector<uint32_t>{4}));
  // The cross-kind answer itself: Int64 30 finds all three numeric thirties.
  EXPECT_EQ(filter_nodes_by_conditions(g_, input(), one("x", FC::equals(Value::int64(30)))),
            (std::vector<uint32_t>{0, 1, 2, 0}));
}

// The test peer writes slot 0's x without updating the index, which still files it under 30. Both
// occurrences of 0 in the input must drop, leaving f30 and u30.
TEST_F(IndexAgreement, StaleIndexEntriesAreRetested) {
  // A value changed behind the index's back must not be returned.
  schema::DirGraphTestPeer::set_property(g_, 0, "x", Value::int64(31));
  EXPECT_EQ(filter_nodes_by_conditions(g_, input(), one("x", FC::equals(Value::int64(30)))),
            (std::vector<uint32_t>{1, 2}));
}

// The added node is of type U (slot 11), so the input spans two types and no index of type T
// covers it; the scan still has to find it after the T nodes.
TEST_F(IndexAgreement, MixedTypeInputScans) {
  const uint32_t other = add(g_, "U", "other", {{"x", Value::int64(30)}});
  std::vector<uint32_t> in = input();
  in.push_back(other);
  EXPECT_EQ(filter_nodes_by_conditions(g_, in, one("x", FC::equals(Value::float64(30.0)))),
            (std::vector<uint32_t>{0, 1, 2, 0, other}));
}

// a has age 30 and a property literally named "type"; b has no properties; c has age Null. The
// cases show that an absent field fails not_equals and equals(Null) but passes is_null, while a
// stored Null passes all three.
TEST(FilterScan, AbsentFieldsAndSpecialFields) {
  DirGraph g;
  const uint32_t a = add(g, "P", "A", {{"age", Value::int64(30)}, {"type", Value::string("P")}});
  const uint32_t b = add(g, "P", "B", {});
  const uint32_t c = add(g, "Q", "C", {{"age", Value::null()}});
  const std::vector<uint32_t> all = {a, b, c};
  // One field, one condition, and the nodes expected to survive, in input order.
  struct Case {
    const char* field;
    FC cond;
    std::vector<uint32_t> kept;
  };
  const std::vector<Case> cases = {
      {"age", FC::not_equals(Value::int64(1)), {a, c}},
      {"age", FC::is_not_null(), {a}},
      {"age", FC::is_null(), {b, c}},
      {"age", FC::equals(Value::null()), {c}},
      {"title", FC::equals(Value::string("B")), {b}},
      {"id", FC::starts_with(Value::string("C")), {c}},
      // A lone "type" equality with a text reads the node type ...
      {"type", FC::equals(Value::string("Q")), {c}},
      {"type", FC::equals(Value::string("Nope")), {}},
      // ... any other condition on "type" reads a property of that name.
      {"type", FC::not_equals(Value::string("Q")), {a}},
      {"type", FC::in({Value::string("Q")}), {}},
      {"never_interned_field", FC::is_null(), {a, b, c}},
  };
  // The trace names the field and condition, so a failing case can be told apart inside the loop.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.field) + " " + k.cond.debug_text());
    EXPECT_EQ(filter_nodes_by_conditions(g, all, one(k.field, k.cond)), k.kept);
  }
}

// The scan's shortcut for order tests against numbers must answer exactly as
// matches_condition does, for values of every kind, whatever position the
// field holds in each node's map, alone and beside a second condition.
TEST(FilterScan, NumericOrderTestsAgreeWithTheConditionTest) {
  // A fixed seed makes the 600 layouts the same on every run.
  std::mt19937 rng(31);
  DirGraph g;
  std::vector<uint32_t> all;
  // Kinds the numeric shortcut must handle or pass on: both zeros, NaN, infinities, a huge
  // negative, integers beyond 2^53, an id, a numeric-looking text, a boolean and Null.
  const std::vector<Value> values = {Value::float64(0.25),
                                     Value::float64(-0.0),
                                     Value::float64(0.0),
                                     Value::float64(kNaN),
                                     Value::float64(-1e300),
                                     Value::float64(std::numeric_limits<double>::infinity()),
                                     Value::int64(0),
                                     Value::int64(3),
                                     Value::int64(9007199254740993),
                                     Value::unique_id(3),
                                     Value::string("0.5"),
                                     Value::boolean(true),
                                     Value::null()};
  const std::vector<std::string> others = {"a", "b", "c"};
  for (int i = 0; i < 600; ++i) {
    std::vector<Prop> props;
    // Values 0 to 2 place x before the j-th other property; 3 leaves x out, so some nodes lack the
    // field altogether.
    const int at = static_cast<int>(rng() % 4);  // position of "x"; 3 means absent
    for (int j = 0; j < 3; ++j) {
      if (j == at) props.push_back({"x", values[rng() % values.size()]});
      // Each of a, b and c is added with probability three in four, so x's position in the map
      // also shifts with the gaps.
      if (rng() % 4 != 0) props.push_back({others[j].c_str(), values[rng() % values.size()]});
    }
    // Runs of nodes with one layout, as loads give, between the shuffled ones.
    if (i % 50 < 40) props = {{"x", values[rng() % values.size()]}, {"a", Value::int64(i)}};
    all.push_back(add(g, "T", "n", std::move(props)));
  }
  const std::vector<Value> operands = {
      Value::float64(0.25),           Value::float64(-0.0), Value::float64(kNaN), Value::int64(3),
      Value::int64(9007199254740993), Value::unique_id(3),  Value::string("0.5")};
  // Five order tests per operand, 35 in all; between uses -0.0 as its lower bound to probe how the
  // two zeros compare.
  std::vector<FC> conditions;
  for (const Value& x : operands) {
    conditions.push_back(FC::greater_than(x));
    conditions.push_back(FC::greater_than_equals(x));
    conditions.push_back(FC::less_than(x));
    conditions.push_back(FC::less_than_equals(x));
    conditions.push_back(FC::between(Value::float64(-0.0), x));
  }
  const FC second = FC::less_than(Value::int64(400));
  for (const FC& c : conditions) {
    SCOPED_TRACE(c.debug_text());
    std::vector<uint32_t> alone, paired;
    // The reference answer walks `all` in order and tests each node with matches_condition. A
    // missing x drops the node, and the pair also needs a present a that passes.
    for (uint32_t i : all) {
      const schema::NodeProps props = g.props(*g.node(i));
      const schema::PropRef x = props.get("x");
      if (!x || !matches_condition(*x, c)) continue;
      alone.push_back(i);
      const schema::PropRef a = props.get("a");
      if (a && matches_condition(*a, second)) paired.push_back(i);
    }
    EXPECT_EQ(filter_nodes_by_conditions(g, all, one("x", c)), alone);
    ConditionMap both = one("x", c);
    both.emplace("a", second);
    EXPECT_EQ(filter_nodes_by_conditions(g, all, both), paired);
  }
}

// The type path copies the type list when no list holds a stale entry and
// otherwise checks each node: both must give the live nodes of the type.
// The scan and the first-k sort read slots in batches requested ahead:
// lists ending at, just before and just after batch edges, with removed and
// out-of-range indices and duplicates among them, answer as a node-by-node
// reading does.
TEST(FilterScan, ListsAcrossReadAheadBatchesAnswerNodeByNode) {
  DirGraph g;
  constexpr uint32_t kNodes = 300;
  // x = (i*37 mod 101)/101 lies in [0, 1) in a scrambled order; y = i*53 mod 17 gives values 0 to
  // 16 with many ties, so the sort's stability is visible.
  for (uint32_t i = 0; i < kNodes; ++i) {
    // x and y in scrambled order, with ties in y.
    add(g, "T", "n",
        {{"x", Value::float64((i * 37 % 101) / 101.0)}, {"y", Value::int64(i * 53 % 17)}});
  }
  // Removes every seventh slot starting at 5, so lists contain dead indices the walk must skip.
  for (uint32_t i = 5; i < kNodes; i += 7) ASSERT_TRUE(g.remove_node(i));
  std::vector<uint32_t> pool;
  // 113 and 300 share no factor, so this is a permutation of 0..299 that jumps around memory
  // rather than running in slot order.
  for (uint32_t i = 0; i < kNodes; ++i) pool.push_back(i * 113 % kNodes);
  // Position 40 gets an index past the store's end, and position 70 repeats position 69's node.
  pool[40] = kNodes + 9;
  pool[70] = pool[69];
  const ConditionMap above = one("x", FC::greater_than(Value::float64(0.5)));
  // Lengths sit just below, at and just above multiples of 32, the walk's batch size, as well as
  // small ones, so lists end partway through a batch or exactly on an edge.
  for (size_t len :
       {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 255, 256, 257}) {
    const std::vector<uint32_t> list(pool.begin(), pool.begin() + len);
    std::vector<uint32_t> expected;
    // The reference skips removed and out-of-range indices, because node() gives null for them,
    // and keeps duplicates as often as they are listed.
    for (uint32_t i : list) {
      const NodeData* n = g.node(i);
      if (n != nullptr && g.props(*n).get("x")->as_float64() > 0.5) expected.push_back(i);
    }
    const std::vector<uint32_t> passing = filter_nodes_by_conditions(g, list, above);
    EXPECT_EQ(passing, expected) << "length " << len;
    // Stable by y: ties keep list order.
    std::stable_sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) {
      return g.props(*g.node(a)).get("y")->as_int64() < g.props(*g.node(b)).get("y")->as_int64();
    });
    const size_t k = std::min<size_t>(5, expected.size());
    expected.resize(k);
    // When nothing passes there is no first k to ask for, so the sort is only compared when k is
    // at least 1.
    if (k > 0) {
      EXPECT_EQ(sort_nodes_first_k(g, passing, {{"y", true}}, k), expected) << "length " << len;
    }
  }
}

// Slots: a0=0, b0=1, a1=2, a2=3.
TEST(TypePath, StaleEntriesAndReusedSlots) {
  DirGraph g;
  const uint32_t a0 = add(g, "A", "a0", {});
  const uint32_t b0 = add(g, "B", "b0", {});
  const uint32_t a1 = add(g, "A", "a1", {});
  const uint32_t a2 = add(g, "A", "a2", {});
  // Each call uses a fresh selection, so every answer comes from the type path alone, with no
  // earlier level.
  const auto of_type = [&](const char* type) {
    CurrentSelection s;
    EXPECT_TRUE(type_filter(s, g, type, std::nullopt, std::nullopt).ok());
    return group(s);
  };
  EXPECT_EQ(of_type("A"), (std::vector<uint32_t>{a0, a1, a2}));
  // A removal through DirGraph keeps the type lists current.
  ASSERT_TRUE(g.remove_node(a1));
  EXPECT_EQ(of_type("A"), (std::vector<uint32_t>{a0, a2}));
  // A removal the type lists were not told of leaves a stale entry ...
  ASSERT_TRUE(schema::DirGraphTestPeer::graph(g).remove_node(a0));
  EXPECT_EQ(of_type("A"), (std::vector<uint32_t>{a2}));
  // ... and a node of another type may then take the slot.
  const uint32_t b1 = add(g, "B", "b1", {});
  // Slot reuse is asserted first: the stale A entry must now point at a B node, and the type path
  // still has to reject it.
  ASSERT_EQ(b1, a0);
  EXPECT_EQ(of_type("A"), (std::vector<uint32_t>{a2}));
  EXPECT_EQ(of_type("B"), (std::vector<uint32_t>{b0, b1}));
}

// ---------------------------------------------------------------------------
// Selection operations

class Selection : public ::testing::Test {
 protected:
  // Slots: p0=0 (age 40), p1=1 (age 25), p2=2 (age 33), c0=3 with no properties. p0 links to c0,
  // p2 has only a self-loop, and p1 has no edges.
  void SetUp() override {
    p0_ = add(g_, "Person", "Ann", {{"age", Value::int64(40)}, {"dept", Value::string("b")}});
    p1_ = add(g_, "Person", "Bob", {{"age", Value::int64(25)}, {"dept", Value::string("a")}});
    p2_ = add(g_, "Person", "Cid", {{"age", Value::int64(33)}, {"dept", Value::string("a")}});
    c0_ = add(g_, "City", "Oslo", {});
    ASSERT_TRUE(g_.add_edge(p0_, c0_, schema::EdgeData("LIVES_IN")).ok());
    ASSERT_TRUE(g_.add_edge(p2_, p2_, schema::EdgeData("SELF")).ok());
  }
  DirGraph g_;
  CurrentSelection s_;
  uint32_t p0_, p1_, p2_, c0_;
};

// An empty condition map on a fresh level yields every live node in slot order.
TEST_F(Selection, FilterOnFreshLevelReadsAllNodesAndRecords) {
  ASSERT_TRUE(filter(s_, g_, {}, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(group(s_), (std::vector<uint32_t>{p0_, p1_, p2_, c0_}));
  // c0 has no age and drops. Ascending age puts p2 (33) before p0 (40).
  ASSERT_TRUE(filter(s_, g_, one("age", FC::greater_than(Value::int64(30))),
                     SortFields{{"age", true}}, std::nullopt)
                  .ok());
  EXPECT_EQ(group(s_), (std::vector<uint32_t>{p2_, p0_}));
  const auto& ops = s_.last_level()->operations;
  // ops[0] is the first filter's record; the sort is recorded as its own operation but does not
  // appear in explain's plan.
  ASSERT_EQ(ops.size(), 3u);  // Filter, then Filter and Sort
  EXPECT_TRUE(std::holds_alternative<schema::FilterOperation>(ops[1]));
  EXPECT_EQ(std::get<schema::SortOperation>(ops[2]).fields, (SortFields{{"age", true}}));
  EXPECT_EQ(explain(s_), "FILTER (4 nodes) -> FILTER (2 nodes)");
}

// Each emptying step runs on its own fresh selection and is then followed by each ordinary step,
// 25 pairs in all.
TEST_F(Selection, EmptyResultsStayEmpty) {
  struct Step {
    const char* what;
    std::function<util::Status(CurrentSelection&)> run;
  };
  const std::vector<Step> emptying = {
      {"type_filter Typo",
       [&](CurrentSelection& s) { return type_filter(s, g_, "Typo", std::nullopt, std::nullopt); }},
      {"filter no match",
       [&](CurrentSelection& s) {
         return filter(s, g_, one("age", FC::greater_than(Value::int64(99))), std::nullopt,
                       std::nullopt);
       }},
      {"max_nodes 0", [&](CurrentSelection& s) { return limit_nodes_per_group(s, g_, 0); }},
      {"filter limit 0",
       [&](CurrentSelection& s) { return filter(s, g_, {}, std::nullopt, size_t{0}); }},
      {"valid_at unreadable",
       [&](CurrentSelection& s) { return valid_at(s, g_, "15.06.2020", "age", "age"); }},
  };
  const std::vector<Step> following = {
      {"filter",
       [&](CurrentSelection& s) { return filter(s, g_, {}, std::nullopt, std::nullopt); }},
      {"sort", [&](CurrentSelection& s) { return sort_nodes(s, g_, {{"age", true}}); }},
      {"max_nodes", [&](CurrentSelection& s) { return limit_nodes_per_group(s, g_, 5); }},
      {"orphans",
       [&](CurrentSelection& s) {
         return filter_orphan_nodes(s, g_, true, std::nullopt, std::nullopt);
       }},
      {"type_filter Person",
       [&](CurrentSelection& s) {
         return type_filter(s, g_, "Person", std::nullopt, std::nullopt);
       }},
  };
  for (const Step& first : emptying) {
    for (const Step& next : following) {
      SCOPED_TRACE(std::string(first.what) + " then " + next.what);
      CurrentSelection s;
      ASSERT_TRUE(first.run(s).ok());
      EXPECT_TRUE(s.last_level()->selections.empty());
      // An emptied level must not report the AllNodes scope. Otherwise the following step would
      // read every node again instead of keeping the level empty.
      EXPECT_NE(s.last_level()->scope(schema::FreshLevel::AllNodes), schema::LevelScope::AllNodes);
      ASSERT_TRUE(next.run(s).ok());
      EXPECT_TRUE(s.last_level()->selections.empty());
    }
  }
}

// An unknown type records no operation, yet explain still shows the step with a zero count.
TEST_F(Selection, UnknownTypeRecordsOnlyThePlanStep) {
  ASSERT_TRUE(type_filter(s_, g_, "Typo", std::nullopt, std::nullopt).ok());
  EXPECT_TRUE(s_.last_level()->operations.empty());
  EXPECT_EQ(explain(s_), "TYPE_FILTER Typo (0 nodes)");
}

TEST_F(Selection, TypeFilterStartsANewPlanAndSkipsTheSortRecord) {
  ASSERT_TRUE(filter(s_, g_, {}, std::nullopt, std::nullopt).ok());
  CurrentSelection fresh;
  // Descending age with a limit of 2 keeps p0 (40) and p2 (33); c0 is not a Person. Only the
  // filter is recorded, not the sort.
  ASSERT_TRUE(type_filter(fresh, g_, "Person", SortFields{{"age", false}}, size_t{2}).ok());
  EXPECT_EQ(group(fresh), (std::vector<uint32_t>{p0_, p2_}));
  ASSERT_EQ(fresh.last_level()->operations.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<schema::FilterOperation>(fresh.last_level()->operations[0]));
  EXPECT_EQ(explain(fresh), "TYPE_FILTER Person (2 nodes)");

  // type_filter on s_ replaces its plan: the earlier FILTER step no longer appears in explain.
  ASSERT_TRUE(type_filter(s_, g_, "City", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(explain(s_), "TYPE_FILTER City (1 nodes)");
  EXPECT_EQ(group(s_), (std::vector<uint32_t>{c0_}));
}

// A filter or a cut pending sort on a copy of a selection builds the copy's
// level anew from the shared one: the parent and the records carry over,
// and the selection it was copied from keeps its own level untouched.
TEST_F(Selection, RewritingASharedLevelLeavesTheOriginal) {
  // c0 is only the group's parent key here; no edge is consulted. mark_narrowed makes the level
  // count as narrowed rather than fresh, so the filter reads just this group.
  s_.last_level()->add_selection(c0_, {p0_, p1_, p2_});
  s_.last_level()->mark_narrowed();
  s_.last_level()->operations.emplace_back(schema::CustomOperation{"earlier"});
  CurrentSelection copy = s_;
  // Only p1 (25) fails age > 30. The copy keeps the parent key and gains one record after
  // "earlier".
  ASSERT_TRUE(
      filter(copy, g_, one("age", FC::greater_than(Value::int64(30))), std::nullopt, std::nullopt)
          .ok());
  EXPECT_EQ(group(copy, c0_), (std::vector<uint32_t>{p0_, p2_}));
  EXPECT_EQ(copy.last_level()->operations.size(), 2u);
  CurrentSelection sorted = copy;
  // The pending sort only records the order: the group at 427 is still p0, p2. The cut then
  // applies it, so age ascending keeps p2 (33).
  ASSERT_TRUE(sort_nodes_pending(sorted, g_, {{"age", true}}).ok());
  CurrentSelection cut = sorted;
  ASSERT_TRUE(limit_nodes_per_group(cut, g_, 1).ok());
  EXPECT_EQ(group(cut, c0_), (std::vector<uint32_t>{p2_}));
  EXPECT_EQ(cut.last_level()->operations.size(), 3u);
  // Each earlier selection is as its own last call left it.
  EXPECT_EQ(group(s_, c0_), (std::vector<uint32_t>{p0_, p1_, p2_}));
  EXPECT_EQ(s_.last_level()->operations.size(), 1u);
  EXPECT_EQ(group(copy, c0_), (std::vector<uint32_t>{p0_, p2_}));
  EXPECT_EQ(group(sorted, c0_), (std::vector<uint32_t>{p0_, p2_}));
  ASSERT_TRUE(sorted.pending_sort.has_value());
  // A filter that empties the group leaves a narrowed level with no group.
  ASSERT_TRUE(
      filter(copy, g_, one("age", FC::greater_than(Value::int64(99))), std::nullopt, std::nullopt)
          .ok());
  EXPECT_EQ(copy.last_level()->scope(schema::FreshLevel::AllNodes), schema::LevelScope::Nothing);
}

TEST_F(Selection, GroupsAreFilteredSortedAndLimitedSeparately) {
  // Two groups under different parents; p1 appears in both, and each group is processed
  // separately.
  s_.last_level()->add_selection(c0_, {p0_, p1_, p2_});
  s_.last_level()->add_selection(p0_, {c0_, p1_});
  s_.last_level()->mark_narrowed();
  // Keeps the first two entries of each group in their stored order.
  ASSERT_TRUE(limit_nodes_per_group(s_, g_, 2).ok());
  EXPECT_EQ(group(s_, c0_), (std::vector<uint32_t>{p0_, p1_}));
  EXPECT_EQ(group(s_, p0_), (std::vector<uint32_t>{c0_, p1_}));
  ASSERT_TRUE(sort_nodes(s_, g_, {{"age", true}}).ok());
  EXPECT_EQ(group(s_, c0_), (std::vector<uint32_t>{p1_, p0_}));
  // Every node in the c0 group has an age, so the group empties. In the p0 group, c0 has no age
  // and passes is_null, while p1 fails.
  ASSERT_TRUE(filter(s_, g_, one("age", FC::is_null()), std::nullopt, std::nullopt).ok());
  EXPECT_EQ(s_.last_level()->selections.size(), 1u);  // the c0_ group emptied and dropped
  EXPECT_EQ(group(s_, p0_), (std::vector<uint32_t>{c0_}));
}

// On a fresh level the limit takes the first slots directly and records neither an operation nor a
// plan step.
TEST_F(Selection, MaxNodesOnFreshLevelKeepsLowestSlots) {
  ASSERT_TRUE(limit_nodes_per_group(s_, g_, 2).ok());
  EXPECT_EQ(group(s_), (std::vector<uint32_t>{p0_, p1_}));
  EXPECT_TRUE(s_.last_level()->operations.empty());
  EXPECT_TRUE(s_.execution_plan.empty());
}

TEST_F(Selection, OrphansAndSelfLoops) {
  // lone takes slot 4 and has no edges.
  const uint32_t lone = add(g_, "City", "Lone", {});
  CurrentSelection with;
  ASSERT_TRUE(filter_orphan_nodes(with, g_, true, std::nullopt, std::nullopt).ok());
  // p1 and lone have no edges. p2's self-loop makes it count as connected.
  EXPECT_EQ(group(with), (std::vector<uint32_t>{p1_, lone}));
  CurrentSelection without;
  ASSERT_TRUE(
      filter_orphan_nodes(without, g_, false, SortFields{{"title", false}}, size_t{2}).ok());
  EXPECT_EQ(group(without), (std::vector<uint32_t>{c0_, p2_}));
  const auto& ops = without.last_level()->operations;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(std::get<schema::CustomOperation>(ops[0]).text, "filter_orphans(include=false)");
  EXPECT_TRUE(without.execution_plan.empty());
}

TEST_F(Selection, NoLevelIsAnError) {
  // Clearing all levels leaves no last level, and each operation must return this error instead of
  // acting.
  s_.levels.clear();
  EXPECT_EQ(filter(s_, g_, {}, std::nullopt, std::nullopt).error().message,
            "No active selection level");
  EXPECT_EQ(sort_nodes(s_, g_, {{"a", true}}).error().message, "No active selection level");
  EXPECT_EQ(limit_nodes_per_group(s_, g_, 1).error().message, "No active selection level");
  EXPECT_EQ(filter_orphan_nodes(s_, g_, true, std::nullopt, std::nullopt).error().message,
            "No active selection level");
}

// ---------------------------------------------------------------------------
// Validity dates

TEST(ValidityDates, PeriodsAgainstDatesAndTexts) {
  DirGraph g;
  // Builds a Date value, and fails the test if from_ymd rejects the day.
  auto date = [](int y, unsigned m, unsigned d) {
    values::Date out;
    EXPECT_TRUE(values::Date::from_ymd(y, m, d, &out));
    return Value::date(out);
  };
  // Slots 0 to 9 in add order. Each node tests one case: inclusive ends, text dates, missing or
  // Null ends, periods on either side, and integers in date fields.
  const uint32_t year =
      add(g, "E", "year", {{"date_from", date(2020, 1, 1)}, {"date_to", date(2020, 12, 31)}});
  const uint32_t starts =
      add(g, "E", "starts", {{"date_from", date(2020, 6, 15)}, {"date_to", date(2021, 1, 1)}});
  const uint32_t texts =
      add(g, "E", "texts",
          {{"date_from", Value::string("2020-01-01")}, {"date_to", Value::string("2020-12-31")}});
  const uint32_t no_end = add(g, "E", "no_end", {{"date_from", date(2020, 1, 1)}});
  const uint32_t null_end =
      add(g, "E", "null_end", {{"date_from", date(2020, 1, 1)}, {"date_to", Value::null()}});
  const uint32_t null_start =
      add(g, "E", "null_start", {{"date_from", Value::null()}, {"date_to", date(2020, 7, 1)}});
  const uint32_t early =
      add(g, "E", "early", {{"date_from", date(2019, 12, 1)}, {"date_to", date(2020, 1, 15)}});
  const uint32_t late =
      add(g, "E", "late", {{"date_from", date(2020, 4, 1)}, {"date_to", date(2020, 5, 1)}});
  const uint32_t edge =
      add(g, "E", "edge", {{"date_from", date(2020, 3, 31)}, {"date_to", date(2021, 1, 1)}});
  const uint32_t number =
      add(g, "E", "number", {{"date_from", Value::int64(1)}, {"date_to", Value::int64(2)}});
  (void)no_end, (void)null_end, (void)number, (void)late;

  CurrentSelection at;
  ASSERT_TRUE(valid_at(at, g, "2020-06-15", "date_from", "date_to").ok());
  // starts begins on the day itself, so the start bound is inclusive. The expected list shows that
  // a Null start passes, while a missing or Null end and integer fields fail.
  EXPECT_EQ(group(at), (std::vector<uint32_t>{year, starts, texts, null_start, edge}));
  EXPECT_EQ(explain(at), "VALID_AT (5 nodes)");

  CurrentSelection during;
  ASSERT_TRUE(valid_during(during, g, "2020-01-01", "2020-03-31", "date_from", "date_to").ok());
  // edge starts on the period's last day and early ends within it, so both count as overlapping;
  // late starts the day after and drops.
  EXPECT_EQ(group(during), (std::vector<uint32_t>{year, texts, null_start, early, edge}));

  // An unreadable date text fails every DateTime value; texts still compare as texts.
  CurrentSelection unreadable;
  ASSERT_TRUE(valid_at(unreadable, g, "15.06.2020", "date_from", "date_to").ok());
  EXPECT_EQ(group(unreadable), (std::vector<uint32_t>{}));  // "2020-..." < "15..." as bytes fails
  EXPECT_EQ(explain(unreadable), "VALID_AT (0 nodes)");

  // One field for both ends tests only "at or after the date".
  CurrentSelection same;
  // With one field for both ends, only date_to at or after the date is tested, and a single
  // condition is recorded. The text "2020-12-31" passes as a text comparison.
  ASSERT_TRUE(valid_at(same, g, "2020-12-01", "date_to", "date_to").ok());
  EXPECT_EQ(group(same), (std::vector<uint32_t>{year, starts, texts, edge}));
  ASSERT_EQ(std::get<schema::FilterOperation>(same.last_level()->operations[0]).conditions.size(),
            1u);
}

}  // namespace
}  // namespace mavel::filtering_methods
