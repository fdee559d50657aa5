/*
 * Tests the store's property indexes: single-property indexes keyed by exact value kind and
 * payload, composite indexes over an ordered list of properties, and the upkeep calls that keep
 * both current after adds, sets and removes. The `add` helper gives each node its slot count as
 * id, so node numbers follow insertion order from 0. Several tests write a node through
 * DirGraphTestPeer, which skips upkeep, and then call the upkeep entry points by hand, so the
 * index reflects a change only when upkeep runs. NaN values are filed and counted but never found
 * by lookup, and PropertyIndex copies must never see each other's writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/schema/schema.h"
#include "graph/schema/test_peer.h"

namespace mavel::schema {
namespace {

using Props = std::vector<std::pair<std::string, Value>>;
using Names = std::vector<std::string>;
using Ids = std::vector<uint32_t>;

// Used as a stored value, an id, a title and a lookup key; it compares unequal to itself, and the
// NaN tests rely on that.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Adds a node of `type` with a null title and the given properties, and returns the node index
// that add_node yields, dereferenced without a check.
uint32_t add(DirGraph& g, std::string_view type, Props props) {
  // The id is the slot count before the add, so the first node gets 0, the next 1, and ids never
  // repeat within one graph.
  NewNode n(Value::int64(static_cast<int64_t>(g.node_slot_count())), Value::null(), type);
  for (auto& [k, v] : props) n.properties.set(k, v);
  return *g.add_node(std::move(n));
}

// An index created on a type with no nodes reports all zeros. A later create_index rebuilds it
// from the nodes present at that time.
TEST(PropertyIndex, CreateOnEmptyTypeThenRebuild) {
  DirGraph g;
  EXPECT_EQ(g.create_index("P", "x"), 0u);
  EXPECT_TRUE(g.has_index("P", "x"));
  IndexStats s = *g.get_index_stats("P", "x");
  EXPECT_EQ(s.unique_values, 0u);
  EXPECT_EQ(s.total_entries, 0u);
  // Checked exactly: an empty index reports an average of 0.0 rather than the NaN of 0/0.
  EXPECT_EQ(s.avg_entries_per_value, 0.0);
  // The nodes are added after the index exists and no upkeep runs, so they appear only once
  // create_index is called again.
  add(g, "P", {{"x", Value::int64(1)}});
  add(g, "P", {{"x", Value::int64(1)}});
  add(g, "P", {{"x", Value::int64(2)}});
  // The return value here is 2, the number of distinct values (1 and 2), not the three nodes.
  // Stats then give 3 entries and an average of 3/2 = 1.5.
  EXPECT_EQ(g.create_index("P", "x"), 2u);
  s = *g.get_index_stats("P", "x");
  EXPECT_EQ(s.total_entries, 3u);
  EXPECT_DOUBLE_EQ(s.avg_entries_per_value, 1.5);
  EXPECT_FALSE(g.get_index_stats("P", "y").has_value());
  EXPECT_FALSE(g.get_index_stats("Q", "x").has_value());
  EXPECT_TRUE(g.drop_index("P", "x"));
  // A second drop of the same index returns false.
  EXPECT_FALSE(g.drop_index("P", "x"));
  EXPECT_FALSE(g.has_index("P", "x"));
}

// Value kinds as keys: lookups are exact by kind and payload.
TEST(PropertyIndex, KeysAreKindExact) {
  // Seven nodes of P each hold `v` with a value that differs in kind or payload, so each one gets
  // its own key.
  DirGraph g;
  uint32_t i64 = add(g, "P", {{"v", Value::int64(30)}});
  uint32_t f64 = add(g, "P", {{"v", Value::float64(30.0)}});
  uint32_t str = add(g, "P", {{"v", Value::string("30")}});
  uint32_t uid = add(g, "P", {{"v", Value::unique_id(30)}});
  uint32_t nul = add(g, "P", {{"v", Value::null()}});
  uint32_t nz = add(g, "P", {{"v", Value::float64(-0.0)}});
  uint32_t bo = add(g, "P", {{"v", Value::boolean(true)}});
  add(g, "P", {});                         // missing: never listed
  add(g, "Q", {{"v", Value::int64(30)}});  // other type
  add(g, "P", {{"V", Value::int64(30)}});  // other property (case)
  // Seven distinct values are filed. The nodes that lack `v`, are of type Q, or hold `V` are left
  // out.
  EXPECT_EQ(g.create_index("P", "v"), 7u);
  struct Case {
    Value key;
    // nullopt means the lookup yields no list at all, not an empty list.
    std::optional<Ids> expect;
  } cases[] = {
      {Value::int64(30), Ids{i64}},     {Value::float64(30.0), Ids{f64}},
      {Value::string("30"), Ids{str}},  {Value::unique_id(30), Ids{uid}},
      {Value::null(), Ids{nul}},        {Value::float64(0.0), Ids{nz}},  // 0.0 == -0.0
      {Value::boolean(true), Ids{bo}},  {Value::boolean(false), std::nullopt},
      {Value::int64(31), std::nullopt},
  };
  for (const Case& c : cases) {
    // debug_text names the key whose lookup failed.
    EXPECT_EQ(g.lookup_by_index("P", "v", c.key), c.expect) << c.key.debug_text();
  }
  // Type Q has a node with v = 30 but no index, so the lookup yields no value.
  EXPECT_FALSE(g.lookup_by_index("Q", "v", Value::int64(30)).has_value());  // no index
}

// Two NaN-valued nodes count as two distinct values and two entries. A NaN lookup still finds
// neither, because NaN equals no key.
TEST(PropertyIndex, NaNValuesAreDistinctAndNeverFound) {
  DirGraph g;
  add(g, "P", {{"v", Value::float64(kNaN)}});
  add(g, "P", {{"v", Value::float64(kNaN)}});
  EXPECT_EQ(g.create_index("P", "v"), 2u);
  EXPECT_FALSE(g.lookup_by_index("P", "v", Value::float64(kNaN)).has_value());
  EXPECT_EQ(g.get_index_stats("P", "v")->total_entries, 2u);
}

// The index on "title" reads only a property of that name. The node whose title field is "T" but
// has no such property is not found.
TEST(PropertyIndex, IdAndTitleFieldsAreNotIndexed) {
  DirGraph g;
  // NewNode takes the id, the title and the type, in that order, as in the `add` helper.
  NewNode n(Value::int64(1), Value::string("T"), "P");
  uint32_t plain = *g.add_node(std::move(n));
  uint32_t with_prop = add(g, "P", {{"title", Value::string("T")}});
  g.create_index("P", "title");
  EXPECT_EQ(g.lookup_by_index("P", "title", Value::string("T")), Ids{with_prop});
  (void)plain;
}

TEST(PropertyIndex, UpkeepAddSetRemove) {
  DirGraph g;
  // The index exists before the nodes, so adding them files nothing until
  // update_property_indices_for_add runs.
  g.create_index("P", "v");
  uint32_t a = add(g, "P", {{"v", Value::int64(1)}});
  uint32_t b = add(g, "P", {{"v", Value::int64(1)}});
  EXPECT_FALSE(g.lookup_by_index("P", "v", Value::int64(1)).has_value());  // not yet filed
  g.update_property_indices_for_add("P", a);
  g.update_property_indices_for_add("P", b);
  // A list keeps filing order: a, then b.
  EXPECT_EQ(g.lookup_by_index("P", "v", Value::int64(1)), (Ids{a, b}));
  // Same old and new value: the node moves to the end of the list.
  Value one = Value::int64(1);
  g.update_property_indices_for_set("P", a, "v", &one, one);
  EXPECT_EQ(g.lookup_by_index("P", "v", Value::int64(1)), (Ids{b, a}));
  // A new value; the emptied old value disappears.
  DirGraphTestPeer::set_property(g, a, "v", Value::int64(2));
  g.update_property_indices_for_set("P", a, "v", &one, Value::int64(2));
  DirGraphTestPeer::set_property(g, b, "v", Value::int64(2));
  g.update_property_indices_for_set("P", b, "v", &one, Value::int64(2));
  EXPECT_FALSE(g.lookup_by_index("P", "v", Value::int64(1)).has_value());
  // Once both nodes have moved to 2, key 1 is gone and only one distinct value remains.
  EXPECT_EQ(g.get_index_stats("P", "v")->unique_values, 1u);
  // Removing by the old value 2 unfiles only a, and b stays under that key.
  g.update_property_indices_for_remove("P", a, "v", Value::int64(2));
  EXPECT_EQ(g.lookup_by_index("P", "v", Value::int64(2)), Ids{b});
  // Upkeep for indexes that do not exist, or dead nodes, does nothing.
  g.update_property_indices_for_add("P", 999);
  g.update_property_indices_for_set("Nope", a, "v", nullptr, Value::int64(3));
  // Only b is still filed.
  EXPECT_EQ(g.get_index_stats("P", "v")->total_entries, 1u);
}

// Refiling makes the new filing before the old one goes: the NaN cases must
// still end with exactly one filing of the node.
TEST(PropertyIndex, RefileAcrossNaNKeepsOneFiling) {
  // Drives a PropertyIndex directly, with 7, 8 and 9 as node numbers.
  const Value nan = Value::float64(kNaN);
  const Value one = Value::int64(1);
  PropertyIndex index;
  // Two appends of NaN for one node make two filings, since NaN keys never merge.
  index.append(nan, 7);
  index.append(nan, 7);
  index.refile(&nan, nan, 7);  // the node's NaN filings become one
  EXPECT_EQ(index.distinct_values(), 1u);
  EXPECT_EQ(index.total_entries(), 1u);
  // Leaving NaN removes the node's NaN filing and files 7 under 1, so the total stays 1.
  index.refile(&nan, one, 7);
  ASSERT_NE(index.find(one), nullptr);
  EXPECT_EQ(*index.find(one), (NodeList{7}));
  EXPECT_EQ(index.total_entries(), 1u);
  // Going back to NaN empties the list under 1, and key 1 disappears.
  index.refile(&one, nan, 7);
  EXPECT_EQ(index.find(one), nullptr);
  EXPECT_EQ(index.distinct_values(), 1u);
  EXPECT_EQ(index.total_entries(), 1u);
  // With no old value, the node is only appended.
  index.refile(nullptr, one, 8);
  index.refile(&one, one, 9);  // not yet filed under the key: appended
  ASSERT_NE(index.find(one), nullptr);
  EXPECT_EQ(*index.find(one), (NodeList{8, 9}));
  // The total is 8 and 9 under 1, plus 7 under NaN: 3 entries.
  EXPECT_EQ(index.total_entries(), 3u);
}

// Copies share the tables until one writes: every write of either side stays its own.
TEST(PropertyIndex, CopiesWriteApart) {
  const Value one = Value::int64(1), two = Value::int64(2), nan = Value::float64(kNaN);
  PropertyIndex a;
  a.append(one, 1);
  a.append(nan, 2);
  // b is a copy of a, and c is later a copy of b. Each write below must show only in the index it
  // was made on.
  PropertyIndex b = a;
  b.refile(&one, two, 1);
  b.append(nan, 3);
  PropertyIndex c = b;
  c.remove_nodes({1, 2, 3});
  EXPECT_EQ(*a.find(one), (NodeList{1}));
  EXPECT_EQ(a.find(two), nullptr);
  // a still holds 1 under `one` and 2 under NaN.
  EXPECT_EQ(a.total_entries(), 2u);
  EXPECT_EQ(*b.find(two), (NodeList{1}));
  EXPECT_EQ(b.find(one), nullptr);
  // b holds 1 under `two`, and 2 and 3 under NaN: 3 entries.
  EXPECT_EQ(b.total_entries(), 3u);
  EXPECT_EQ(c.total_entries(), 0u);
  EXPECT_EQ(c.distinct_values(), 0u);
  PropertyIndex moved = std::move(c);
  EXPECT_EQ(c.total_entries(), 0u);  // NOLINT: a moved-from index reads as empty
  // A moved-from index still accepts writes.
  c.append(one, 4);
  EXPECT_EQ(*c.find(one), (NodeList{4}));

  DirGraph g;
  uint32_t n = add(g, "P", {{"v", one}});
  g.create_index("P", "v");
  // A copied graph carries its own index, so upkeep on the copy leaves g's lookups unchanged.
  DirGraph copy = g;
  DirGraphTestPeer::set_property(copy, n, "v", two);
  copy.update_property_indices_for_set("P", n, "v", &one, two);
  EXPECT_EQ(g.lookup_by_index("P", "v", one), Ids{n});
  EXPECT_FALSE(g.lookup_by_index("P", "v", two).has_value());
  EXPECT_EQ(copy.lookup_by_index("P", "v", two), Ids{n});
}

TEST(CompositeIndex, NullsMissingAndKeyOrder) {
  DirGraph g;
  // Filed nodes: `both`, `only_a` and `null_a`. A node is skipped only when every indexed property
  // is missing or null.
  uint32_t both = add(g, "P", {{"a", Value::int64(1)}, {"b", Value::string("x")}});
  uint32_t only_a = add(g, "P", {{"a", Value::int64(1)}});
  add(g, "P", {});                                            // all missing: skipped
  add(g, "P", {{"a", Value::null()}, {"b", Value::null()}});  // all null: skipped
  uint32_t null_a = add(g, "P", {{"a", Value::null()}, {"b", Value::string("x")}});
  Names ab = {"a", "b"}, ba = {"b", "a"};
  // The 3 returned matches the three filed nodes, each under its own combination.
  EXPECT_EQ(g.create_composite_index("P", ab), 3u);
  EXPECT_TRUE(g.has_composite_index("P", ab));
  // Property order is part of an index's identity, so {b, a} is not found.
  EXPECT_FALSE(g.has_composite_index("P", ba));
  auto key = [](Value a, Value b) { return std::vector<Value>{std::move(a), std::move(b)}; };
  // A missing property is looked up as null: only_a lacks b and is found under (1, null).
  EXPECT_EQ(g.lookup_by_composite_index("P", ab, key(Value::int64(1), Value::null())), Ids{only_a});
  EXPECT_EQ(
      g.lookup_by_composite_index("P", ab, std::vector<Value>{Value::int64(1), Value::string("x")}),
      Ids{both});
  EXPECT_EQ(
      g.lookup_by_composite_index("P", ab, std::vector<Value>{Value::null(), Value::string("x")}),
      Ids{null_a});
  // The all-null node was never filed, so (null, null) finds nothing.
  EXPECT_FALSE(g.lookup_by_composite_index("P", ab, key(Value::null(), Value::null())).has_value());
  // With no {b, a} index, the lookup yields no value even though the same nodes match.
  EXPECT_FALSE(
      g.lookup_by_composite_index("P", ba, std::vector<Value>{Value::string("x"), Value::int64(1)})
          .has_value());
  CompositeIndexStats s = *g.get_composite_index_stats("P", ab);
  // There are three distinct combinations with one node each.
  EXPECT_EQ(s.unique_combinations, 3u);
  EXPECT_EQ(s.total_entries, 3u);
  EXPECT_FALSE(g.drop_composite_index("P", ba));
  EXPECT_TRUE(g.drop_composite_index("P", ab));
  EXPECT_FALSE(g.get_composite_index_stats("P", ab).has_value());
}

// Each case: query {b, a} matches the {a, b} index exactly, since order is ignored when matching.
// Query {a, b, c} finds {a, b} as a non-exact subset. Query {a} finds nothing, because the index
// needs more properties than were asked for. An empty query finds nothing.
TEST(CompositeIndex, FindMatchingPrefersExactDeterministically) {
  DirGraph g;
  add(g, "P", {{"a", Value::int64(1)}});
  Names ab = {"a", "b"}, a = {"a"}, abc = {"a", "b", "c"}, ba = {"b", "a"};
  g.create_composite_index("P", ab);
  struct Case {
    Names query;
    bool found;
    Names props;
    bool exact;
  } cases[] = {
      {{"b", "a"}, true, {"a", "b"}, true},
      {{"a", "b", "c"}, true, {"a", "b"}, false},
      {{"a"}, false, {}, false},
      {{}, false, {}, false},
  };
  for (const Case& c : cases) {
    auto m = g.find_matching_composite_index("P", c.query);
    ASSERT_EQ(m.has_value(), c.found);
    if (!m) continue;
    EXPECT_EQ(m->node_type, "P");
    EXPECT_EQ(m->properties, c.props);
    EXPECT_EQ(m->exact, c.exact);
  }
  // Type Q has no composite index.
  EXPECT_FALSE(g.find_matching_composite_index("Q", ab).has_value());
  // With a subset index and two exact ones, an exact one wins, the same every time.
  g.create_composite_index("P", a);
  g.create_composite_index("P", ba);
  // The query is repeated to check that the same index wins every time.
  for (int i = 0; i < 3; ++i) {
    auto m = g.find_matching_composite_index("P", ab);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->exact);
    EXPECT_EQ(m->properties, ab);
  }
  // The subsets of {a, b, c} are {a}, {a, b} and {b, a}. Size 2 beats 1, and {a, b} wins the tie.
  auto sub = g.find_matching_composite_index("P", abc);
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->properties, ab);  // the largest subset, byte order on ties
  EXPECT_FALSE(sub->exact);
}

TEST(CompositeIndex, UpkeepRefilesFromCurrentProperties) {
  DirGraph g;
  Names ab = {"a", "b"};
  g.create_composite_index("P", ab);
  uint32_t n = add(g, "P", {{"a", Value::int64(1)}});
  // b is missing, so n is filed under (1, null).
  g.update_property_indices_for_add("P", n);
  auto key = [](Value a, Value b) { return std::vector<Value>{std::move(a), std::move(b)}; };
  EXPECT_EQ(g.lookup_by_composite_index("P", ab, key(Value::int64(1), Value::null())), Ids{n});
  // Upkeep before the write re-files under the old combination.
  g.update_property_indices_for_set("P", n, "b", nullptr, Value::int64(2));
  // The new value passed in plays no part: the key is read from the node, which still lacks b.
  EXPECT_EQ(g.lookup_by_composite_index("P", ab, key(Value::int64(1), Value::null())), Ids{n});
  DirGraphTestPeer::set_property(g, n, "b", Value::int64(2));
  // After the write, the same call unfiles (1, null) and files n under (1, 2).
  g.update_property_indices_for_set("P", n, "b", nullptr, Value::int64(2));
  EXPECT_FALSE(
      g.lookup_by_composite_index("P", ab, key(Value::int64(1), Value::null())).has_value());
  EXPECT_EQ(g.lookup_by_composite_index("P", ab, key(Value::int64(1), Value::int64(2))), Ids{n});
  // A node filed twice by a repeated add is removed from every list on re-file.
  g.update_property_indices_for_add("P", n);
  // A second add files n twice under the same combination.
  EXPECT_EQ(g.get_composite_index_stats("P", ab)->total_entries, 2u);
  g.update_composite_indices_for_property_change("P", n, "a");
  // A re-file removes both filings and files n once.
  EXPECT_EQ(g.get_composite_index_stats("P", ab)->total_entries, 1u);
  // Removing every property drops the node.
  DirGraphTestPeer::clear_properties(g, n);
  g.update_property_indices_for_remove("P", n, "a", Value::int64(1));
  // With every property gone, n is filed nowhere and the combination disappears.
  EXPECT_EQ(g.get_composite_index_stats("P", ab)->total_entries, 0u);
  EXPECT_EQ(g.get_composite_index_stats("P", ab)->unique_combinations, 0u);
  // A property outside the index changes nothing.
  g.update_composite_indices_for_property_change("P", n, "zzz");
}

// NaN keys stay out of the hash tables, so building over many of them is
// linear: every filing is one append to a side list.
TEST(IndexNaN, HundredThousandNaNsStayOutOfTheHashTables) {
  DirGraph g;
  constexpr int kCount = 100000;
  // Reserving room for all 100000 nodes up front keeps the adds from regrowing storage.
  g.reserve_nodes(kCount);
  for (int i = 0; i < kCount; ++i) {
    // The id, the title and `v` are all NaN. Only `w` holds a comparable value.
    NewNode n(Value::float64(kNaN), Value::float64(kNaN), "P");
    n.properties.set("v", Value::float64(kNaN));
    n.properties.set("w", Value::int64(1));
    (void)g.add_node(std::move(n));
  }
  EXPECT_EQ(g.create_index("P", "v"), static_cast<size_t>(kCount));
  const PropertyIndex* index = g.get_property_index("P", "v");
  // All 100000 filings sit outside the hash table.
  EXPECT_EQ(index->hashed_keys(), 0u);
  EXPECT_EQ(index->total_entries(), static_cast<size_t>(kCount));
  Names vw = {"v", "w"};
  // A combination with a NaN part also stays out of the hash table.
  EXPECT_EQ(g.create_composite_index("P", vw), static_cast<size_t>(kCount));
  EXPECT_EQ(g.get_composite_index("P", vw)->hashed_keys(), 0u);
  // Every id is NaN, so the id index for P holds no entries.
  g.build_id_index("P");
  EXPECT_EQ(g.id_indices().at(Symbol("P")).size(), 0u);
  EXPECT_FALSE(g.lookup_by_id("P", Value::float64(kNaN)).has_value());
  EXPECT_FALSE(g.lookup_by_index("P", "v", Value::float64(kNaN)).has_value());
  // Re-filing one node touches only that node's entries.
  DirGraphTestPeer::set_property(g, 5, "w", Value::int64(2));
  // Node 5's combination is re-filed in place, so the total stays at kCount.
  g.update_composite_indices_for_property_change("P", 5, "w");
  EXPECT_EQ(g.get_composite_index_stats("P", vw)->total_entries, static_cast<size_t>(kCount));
  // Purging removed nodes also reaches NaN filings.
  EXPECT_EQ(g.remove_nodes(std::vector<uint32_t>{0, 1, 2}), 3u);
  EXPECT_EQ(g.get_index_stats("P", "v")->total_entries, static_cast<size_t>(kCount - 3));
  EXPECT_EQ(g.get_composite_index_stats("P", vw)->total_entries, static_cast<size_t>(kCount - 3));
}

// The store's property-map writes keep a single and a composite index
// current under each mode, as loads and updates use them.
TEST(IndexUpkeep, PropertyMapWritesKeepIndexesCurrent) {
  // With the node at {a: 1, b: 2} and {a: 2} written: Merge replaces a and keeps b. AddMissing
  // keeps the existing a = 1. ReplaceAll drops b.
  struct Case {
    PropertyWrite mode;
    Ids a1, a2, b2;  // lookups after writing {a: 2} onto {a: 1, b: 2}
  };
  const Case cases[] = {
      {PropertyWrite::Merge, {}, {0}, {0}},
      {PropertyWrite::AddMissing, {0}, {}, {0}},
      {PropertyWrite::ReplaceAll, {}, {0}, {}},
  };
  for (const Case& c : cases) {
    DirGraph g;
    // This is the first node, so n is 0, matching the {0} in the cases.
    uint32_t n = add(g, "P", {{"a", Value::int64(1)}, {"b", Value::int64(2)}});
    g.create_index("P", "a");
    g.create_index("P", "b");
    Names ab = {"a", "b"};
    g.create_composite_index("P", ab);
    PropertyMap given;
    given.set("a", Value::int64(2));
    ASSERT_TRUE(g.write_node_properties(n, given, c.mode));
    auto ids = [&](const char* p, int64_t v) {
      // value_or turns "no list" into an empty list, so absent keys compare equal to {}.
      return g.lookup_by_index("P", p, Value::int64(v)).value_or(Ids{});
    };
    EXPECT_EQ(ids("a", 1), c.a1);
    EXPECT_EQ(ids("a", 2), c.a2);
    EXPECT_EQ(ids("b", 2), c.b2);
    const NodeData* node = g.node(n);
    schema::PropRef b = g.props(*node).get("b");
    // The key is built from what the node holds after the write, with null for a missing b. The
    // composite index must have n filed under it.
    std::vector<Value> key = {*g.props(*node).get("a"), b ? *b : Value::null()};
    EXPECT_EQ(g.lookup_by_composite_index("P", ab, key), Ids{n});
  }
  DirGraph g;
  PropertyMap given;
  // The empty graph has no node 3, so both writes return false.
  EXPECT_FALSE(g.write_node_properties(3, given, PropertyWrite::Merge));
  EXPECT_FALSE(g.set_node_title(3, Value::null()));
}

}  // namespace
}  // namespace mavel::schema
