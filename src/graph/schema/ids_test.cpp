/*
 * Tests how the graph store finds nodes by id, including matches across Value kinds: a UniqueId,
 * Int64 or Float64 holding the same whole number finds the same node, with or without a built id
 * index. Nodes are made with add() and then queried through lookup_by_id_normalized, through
 * lookup_by_id, or through the TypeLookup and CombinedTypeLookup maps. Other tests cover the
 * IdIndex table on its own: its sizing, lazy and idempotent builds, falling back to a scan when
 * the index misses a node, duplicate ids, and copies that share tables until one side writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/lookups.h"
#include "graph/schema/schema.h"
#include "graph/schema/test_peer.h"

namespace mavel::schema {
namespace {

// A NaN id equals no value, so a query with it must find nothing, even against a Float64 node.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Dereferences add_node's optional result without checking it, so each test assumes every add
// succeeds; the title defaults to Null.
uint32_t add(DirGraph& g, std::string_view type, Value id, Value title = Value::null()) {
  return *g.add_node(NewNode(std::move(id), std::move(title), type));
}

enum class IndexMode { kNone, kBuilt };

// Parameterized on IndexMode, so every query in the matrix runs once on the lookup path without an
// index and once with an index built up front.
class IdLookupMatrix : public ::testing::TestWithParam<IndexMode> {};

// Nodes: UniqueId 5, Int64 7, Int64 -1, Float64 2.5, String "5", Null, and
// UniqueId 4294967295. Each query is answered alike with and without an index.
TEST_P(IdLookupMatrix, VariantMatrix) {
  DirGraph g;
  uint32_t u5 = add(g, "T", Value::unique_id(5));
  uint32_t i7 = add(g, "T", Value::int64(7));
  uint32_t neg = add(g, "T", Value::int64(-1));
  uint32_t f25 = add(g, "T", Value::float64(2.5));
  uint32_t s5 = add(g, "T", Value::string("5"));
  uint32_t nul = add(g, "T", Value::null());
  uint32_t umax = add(g, "T", Value::unique_id(4294967295u));
  // Has the same kind and value as the Int64(8) query below, but a different type, so it checks
  // that lookups stay within type "T".
  add(g, "Other", Value::int64(8));
  // kNone builds nothing here, so the answers come from the lookup's path without a prebuilt
  // index.
  if (GetParam() == IndexMode::kBuilt) g.build_id_index("T");
  using R = std::optional<uint32_t>;
  struct Case {
    Value query;
    R expect;
  } cases[] = {
      {Value::unique_id(5), u5},
      {Value::int64(5), u5},
      {Value::float64(5.0), u5},
      {Value::float64(5.5), std::nullopt},
      {Value::int64(4294967301), std::nullopt},  // low 32 bits are 5: never matches
      {Value::int64(7), i7},
      {Value::unique_id(7), i7},
      {Value::float64(7.0), i7},
      {Value::int64(-1), neg},
      {Value::float64(-1.0), neg},
      {Value::unique_id(4294967295u), umax},
      {Value::int64(4294967295), umax},
      {Value::float64(4294967295.0), umax},
      {Value::float64(2.5), f25},
      {Value::string("5"), s5},
      {Value::string("7"), std::nullopt},
      {Value::null(), nul},
      {Value::float64(kNaN), std::nullopt},
      {Value::float64(1e20), std::nullopt},  // no saturating cast to Int64 max
      {Value::boolean(true), std::nullopt},
      {Value::int64(8), std::nullopt},  // another type's node
  };
  // debug_text() is streamed into the message, so a failure names the query that failed.
  for (const Case& c : cases) {
    EXPECT_EQ(g.lookup_by_id_normalized("T", c.query), c.expect) << c.query.debug_text();
  }
  // An empty or unknown type name answers nothing; it is not an error.
  EXPECT_FALSE(g.lookup_by_id_normalized("", Value::int64(7)).has_value());
  EXPECT_FALSE(g.lookup_by_id_normalized("Missing", Value::int64(7)).has_value());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndex, IdLookupMatrix,
                         ::testing::Values(IndexMode::kNone, IndexMode::kBuilt));

// Records with an id, the container shape the index reads ids through.
struct IdRecords {
  struct Record {
    Value id;
  };
  std::vector<Record> records;
  // An index past the end gives nullptr, which IdIndex::holds treats as "does not hold the id", as
  // it would for a removed node.
  const Record* node(uint32_t i) const { return i < records.size() ? &records[i] : nullptr; }
};

// Tables of any size (a reservation of the final size, or growth one entry at a time, over
// sizes that are not powers of two) find every filed id and no other, and a reservation
// holds about a third more slots than entries, not up to twice as many.
TEST(IdIndex, TablesOfAnySizeFindEveryIdAndHoldLittleMore) {
  // The sizes are mostly not powers of two, and 70001 forces many growth steps when there is no
  // reservation.
  for (uint32_t n : {1u, 15u, 100u, 1000u, 5000u, 70001u}) {
    for (bool reserved : {true, false}) {
      IdRecords g;
      // Multiplying by 7919 keeps the ids distinct, so the earlier-holder chains stay empty and
      // heap_bytes counts only 8-byte slots.
      for (uint32_t i = 0; i < n; ++i) g.records.push_back({Value::int64(int64_t{i} * 7919)});
      IdIndex index;
      // reserve() is only called in the reserved case. Otherwise the table grows from empty
      // through room_for_one_more.
      if (reserved) index.reserve(n);
      const size_t bytes = index.heap_bytes();
      for (uint32_t i = 0; i < n; ++i) index.insert_or_assign(g.records[i].id, i, g);
      if (reserved) {
        EXPECT_EQ(index.heap_bytes(), bytes) << n << ": grew after a reservation";
        // For n=100, capacity_for gives (100+33+16)&~15 = 144 slots. That is 1152 bytes, under the
        // bound 8*(100+33+32) = 1320.
        EXPECT_LE(index.heap_bytes(), 8 * (n + n / 3 + 32)) << n;
      }
      ASSERT_EQ(index.size(), n);
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(index.find(g.records[i].id, g), i) << n;
      for (uint32_t i = 0; i < 200; ++i) {
        // Each query is one more than a multiple of 7919, so it can never equal a filed id.
        ASSERT_EQ(index.find(Value::int64(int64_t{i} * 7919 + 1), g), std::nullopt) << n;
      }
    }
  }
}

TEST(IdIndex, FloatFindsLargeIntegerIdsOnlyWhenExact) {
  DirGraph g;
  // 2^60 is exact as a double, so Float64 2^60 must find this node.
  uint32_t big = add(g, "T", Value::int64(int64_t{1} << 60));
  uint32_t top = add(g, "T", Value::int64(std::numeric_limits<int64_t>::max()));
  // The first pass runs without an index, and the second builds one, so both paths are checked on
  // the same graph.
  for (bool indexed : {false, true}) {
    if (indexed) g.build_id_index("T");
    EXPECT_EQ(g.lookup_by_id_normalized("T", Value::float64(std::ldexp(1.0, 60))), big);
    // 2^63 as a double is one more than the Int64 maximum. With no saturating cast it matches
    // neither node.
    EXPECT_FALSE(g.lookup_by_id_normalized("T", Value::float64(std::ldexp(1.0, 63))).has_value());
    EXPECT_EQ(g.lookup_by_id_normalized("T", Value::int64(std::numeric_limits<int64_t>::max())),
              top);
  }
}

TEST(IdIndex, BuildIsLazyCompleteAndIdempotent) {
  DirGraph g;
  // Building an index for a type with no nodes still records an empty index for it.
  g.build_id_index("Empty");
  EXPECT_TRUE(g.has_id_index("Empty"));
  EXPECT_TRUE(g.id_indices().at(Symbol("Empty")).empty());
  add(g, "Empty", Value::int64(1));
  EXPECT_EQ(g.id_indices().at(Symbol("Empty")).size(), 1u);  // kept current by add_node
  // Building again does not file the node a second time.
  g.build_id_index("Empty");
  EXPECT_EQ(g.id_indices().at(Symbol("Empty")).size(), 1u);

  EXPECT_FALSE(g.has_id_index("Lazy"));
  uint32_t n = add(g, "Lazy", Value::int64(3));
  // The first lookup_by_id on "Lazy" builds its index, as the next check shows.
  EXPECT_EQ(g.lookup_by_id("Lazy", Value::int64(3)), std::optional<uint32_t>(n));
  EXPECT_TRUE(g.has_id_index("Lazy"));
  EXPECT_FALSE(g.lookup_by_id("NeverSeenTypeName_q", Value::int64(3)).has_value());
  EXPECT_FALSE(g.has_id_index("NeverSeenTypeName_q"));
}

TEST(IdIndex, IncompleteOrStaleIndexFallsBackToTheScan) {
  DirGraph g;
  uint32_t a = add(g, "T", Value::unique_id(5));
  g.build_id_index("T");
  // clear() also withdraws completeness, so the lookups below must still find node a without the
  // index.
  DirGraphTestPeer::id_indices(g).at(Symbol("T")).clear();  // an index missing a node
  for (const Value& q : {Value::unique_id(5), Value::int64(5), Value::float64(5.0)}) {
    EXPECT_EQ(g.lookup_by_id_normalized("T", q), std::optional<uint32_t>(a)) << q.debug_text();
  }
  // A stale entry pointing at a node of another type is not accepted.
  uint32_t other = add(g, "U", Value::unique_id(6));
  // The stale entry passes IdIndex::holds, because node `other` does hold UniqueId 6, but it
  // belongs to type U, so the store must reject it.
  DirGraphTestPeer::id_indices(g)
      .at(Symbol("T"))
      .insert_or_assign(Value::unique_id(6), other, g.graph());
  EXPECT_FALSE(g.lookup_by_id_normalized("T", Value::unique_id(6)).has_value());
}

TEST(IdIndex, DuplicateIdsAnswerTheLaterNodeEverywhere) {
  DirGraph g;
  add(g, "T", Value::int64(1));
  uint32_t later = add(g, "T", Value::int64(1));
  EXPECT_EQ(g.lookup_by_id_normalized("T", Value::int64(1)), later);  // scan
  EXPECT_EQ(g.lookup_by_id("T", Value::int64(1)), later);             // index
  EXPECT_EQ(g.lookup_by_id("T", Value::unique_id(1)), later);
  // Removing the later one brings the earlier one back.
  uint32_t earlier = 0;
  g.remove_node(later);
  // erase_entry moves the next earlier holder from the chain into the freed slot.
  EXPECT_EQ(g.lookup_by_id("T", Value::int64(1)), earlier);
  // An exact-kind match beats a re-typed one, whatever the order.
  DirGraph h;
  uint32_t as_int = add(h, "T", Value::int64(9));
  // This UniqueId 9 node is added later, yet the Int64 query still picks the node of its own kind.
  add(h, "T", Value::unique_id(9));
  EXPECT_EQ(h.lookup_by_id_normalized("T", Value::int64(9)), as_int);
  h.build_id_index("T");
  EXPECT_EQ(h.lookup_by_id_normalized("T", Value::int64(9)), as_int);
}

// A copied store shares its id index until either side adds or removes a node.
TEST(IdIndex, CopiesAddAndRemoveApart) {
  DirGraph g;
  uint32_t a = add(g, "T", Value::int64(1));
  uint32_t b = add(g, "T", Value::int64(2));
  ASSERT_EQ(g.lookup_by_id("T", Value::int64(1)), a);
  // The copy shares the id index tables. Each side's first write (remove or add) makes its own
  // copy through own_slots.
  DirGraph copy = g;
  g.remove_node(a);
  uint32_t c = add(copy, "T", Value::int64(3));
  EXPECT_FALSE(g.lookup_by_id("T", Value::int64(1)).has_value());
  EXPECT_FALSE(g.lookup_by_id("T", Value::int64(3)).has_value());
  EXPECT_EQ(g.lookup_by_id("T", Value::int64(2)), b);
  EXPECT_EQ(copy.lookup_by_id("T", Value::int64(1)), a);
  EXPECT_EQ(copy.lookup_by_id("T", Value::int64(3)), c);
  // Many more ids on the copy: its table grows, the original's stays as it was.
  for (int i = 10; i < 200; ++i) add(copy, "T", Value::int64(i));
  EXPECT_TRUE(copy.lookup_by_id("T", Value::int64(150)).has_value());
  EXPECT_FALSE(g.lookup_by_id("T", Value::int64(150)).has_value());
  EXPECT_EQ(g.lookup_by_id("T", Value::int64(2)), b);
}

TEST(TypeLookup, MapsIdsAndTitlesHighestIndexWins) {
  DirGraph g;
  add(g, "T", Value::unique_id(5), Value::string("a"));
  uint32_t second = add(g, "T", Value::unique_id(5), Value::string("b"));
  uint32_t t5 = add(g, "T", Value::int64(6), Value::unique_id(5));
  add(g, "U", Value::int64(7), Value::string("a"));
  auto lookup = lookups::TypeLookup::create(g, "T");
  ASSERT_TRUE(lookup.ok());
  EXPECT_EQ(lookup->check_uid(Value::unique_id(5)), second);
  EXPECT_EQ(lookup->check_uid(Value::int64(5)), second);
  // check_uid crosses UniqueId and Int64 but, unlike lookup_by_id_normalized, does not accept a
  // Float64 id.
  EXPECT_FALSE(lookup->check_uid(Value::float64(5.0)).has_value());
  EXPECT_EQ(lookup->check_uid(Value::unique_id(6)), t5);
  EXPECT_FALSE(lookup->check_uid(Value::int64(7)).has_value());
  // Titles do not cross kinds the same way: Int64 5 misses the UniqueId(5) title, although
  // check_uid matched Int64 5 to UniqueId 5.
  EXPECT_FALSE(lookup->check_title(Value::int64(5)).has_value());
  EXPECT_EQ(lookup->check_title(Value::unique_id(5)), t5);
  // Node 3 also has title "a" but is of type U, so only node 0 answers.
  EXPECT_EQ(lookup->check_title(Value::string("a")), std::optional<uint32_t>(0));
  EXPECT_TRUE(lookups::TypeLookup::create(g, "None")->uid_to_index.empty());
  auto empty = lookups::TypeLookup::create(g, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "Node type cannot be empty");
}

TEST(TypeLookup, HighestIndexWinsAfterSlotReuse) {
  DirGraph g;
  add(g, "T", Value::int64(1));
  uint32_t b = add(g, "T", Value::int64(2));
  add(g, "T", Value::int64(3));
  g.remove_node(0);
  // Node 0's slot is reused, and the node goes at the end of T's list. The lookup still answers b,
  // the higher node index, not the later one in the list.
  uint32_t reused = add(g, "T", Value::int64(2));  // slot 0, appended last to the list
  EXPECT_EQ(reused, 0u);
  auto lookup = lookups::TypeLookup::create(g, "T");
  EXPECT_EQ(lookup->check_uid(Value::int64(2)), b);
}

TEST(CombinedTypeLookup, SourceAndTargetMaps) {
  DirGraph g;
  uint32_t p = add(g, "P", Value::unique_id(1));
  uint32_t c = add(g, "C", Value::int64(1));
  auto same = lookups::CombinedTypeLookup::create(g, "P", "P");
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->same_type);
  // When source and target types are the same, no separate target map is made, and find_target
  // reads the source map.
  EXPECT_FALSE(same->target_uid_to_index.has_value());
  // Int64 1 finds p, whose id is UniqueId 1, through the kind fallback.
  EXPECT_EQ(same->find_target(Value::int64(1)), p);
  auto diff = lookups::CombinedTypeLookup::create(g, "P", "C");
  ASSERT_TRUE(diff.ok());
  EXPECT_FALSE(diff->same_type);
  EXPECT_EQ(lookups::CombinedTypeLookup::lookup_with_type_fallback(diff->source_uid_to_index,
                                                                   Value::int64(1)),
            p);
  EXPECT_EQ(diff->find_target(Value::unique_id(1)), c);
  auto bad = lookups::CombinedTypeLookup::create(g, "P", "");
  ASSERT_FALSE(bad.ok());
  // The message for two types differs from TypeLookup's singular one.
  EXPECT_EQ(bad.error().message, "Node types cannot be empty");
}

}  // namespace
}  // namespace mavel::schema
