#include "graph/lookups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datatypes/data_frame.h"
#include "graph/schema/schema.h"
#include "util/work_count.h"

namespace mavel::lookups {
namespace {

using schema::DirGraph;
using schema::NewNode;
using schema::NodeData;
using values::Column;
using values::ColumnData;
using values::ColumnType;

// ---------------------------------------------------------------------------
// PackedKeyMap

// Checks every key of `reference` and a few absent ones against `map`.
void expect_same(const PackedKeyMap& map, const std::unordered_map<uint64_t, uint32_t>& reference,
                 const std::vector<uint64_t>& absent) {
  EXPECT_EQ(map.size(), reference.size());
  for (const auto& [key, value] : reference) {
    const uint32_t* found = map.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(*found, value) << key;
  }
  for (uint64_t key : absent) {
    if (!reference.contains(key)) {
      EXPECT_EQ(map.find(key), nullptr) << key;
    }
  }
}

TEST(PackedKeyMap, EveryKeyAndValueIsAllowed) {
  // Keys that a sentinel-based table could not hold, pairs that differ only
  // in one half, and values equal to the "no index" marker.
  struct Case {
    uint64_t key;
    uint32_t value;
  };
  const std::vector<Case> cases = {
      {0, 0},
      {~uint64_t{0}, 0xFFFFFFFFu},
      {uint64_t{1} << 32, 1},
      {1, uint32_t{1} << 31},
      {(uint64_t{7} << 32) | 9, 2},
      {(uint64_t{9} << 32) | 7, 3},
      {uint64_t{1} << 63, 4},
      {0x8000000000000001ull, 5},
  };
  PackedKeyMap map;
  EXPECT_EQ(map.find(0), nullptr);
  map.prefetch(0);  // harmless on an empty table
  std::unordered_map<uint64_t, uint32_t> reference;
  for (const Case& c : cases) {
    auto [slot, fresh] = map.try_emplace(c.key, c.value);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(*slot, c.value);
    reference[c.key] = c.value;
  }
  for (const Case& c : cases) {
    auto [slot, fresh] = map.try_emplace(c.key, 12345);
    EXPECT_FALSE(fresh) << c.key;
    EXPECT_EQ(*slot, c.value);
  }
  expect_same(map, reference, {2, 3, (uint64_t{7} << 32) | 8, ~uint64_t{1}});
}

TEST(PackedKeyMap, CollisionsAndGrowthMatchAReferenceMap) {
  // Sizes around the growth points of a 16-bucket table, up to many rehashes;
  // in a small table most keys share probe chains.
  for (size_t count : {1u, 11u, 12u, 13u, 100u, 5000u, 100000u}) {
    PackedKeyMap map;
    std::unordered_map<uint64_t, uint32_t> reference;
    std::mt19937_64 rng(count);
    std::vector<uint64_t> absent;
    for (size_t i = 0; i < count; ++i) {
      // Mix of sequential pairs, one hub source and random keys.
      uint64_t key = i % 3 == 0   ? (uint64_t{42} << 32) | i
                     : i % 3 == 1 ? (static_cast<uint64_t>(i) << 32) | (i + 1)
                                  : rng();
      auto [slot, fresh] = map.try_emplace(key, static_cast<uint32_t>(i));
      auto [it, ref_fresh] = reference.try_emplace(key, static_cast<uint32_t>(i));
      EXPECT_EQ(fresh, ref_fresh);
      // Writing through the returned slot is how callers update an entry.
      if (i % 7 == 0) {
        *slot = static_cast<uint32_t>(i * 3);
        it->second = *slot;
      }
      absent.push_back(rng());
    }
    expect_same(map, reference, absent);
    EXPECT_LE(4 * map.size(), 3 * map.bucket_count());
  }
}

TEST(PackedKeyMap, ReserveClearAndMove) {
  PackedKeyMap map;
  map.reserve(1000);
  const size_t buckets = map.bucket_count();
  EXPECT_GE(3 * buckets, 4 * size_t{1000});
  for (uint32_t i = 0; i < 1000; ++i) map.try_emplace(i * 7919ull, i);
  EXPECT_EQ(map.bucket_count(), buckets);  // no growth within the reservation

  PackedKeyMap moved(std::move(map));
  EXPECT_EQ(moved.size(), 1000u);
  EXPECT_EQ(*moved.find(7919), 1u);
  EXPECT_EQ(map.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from map is empty
  EXPECT_EQ(map.find(7919), nullptr);
  map.try_emplace(5, 6);  // and usable
  EXPECT_EQ(*map.find(5), 6u);

  moved.clear();
  EXPECT_EQ(moved.size(), 0u);
  EXPECT_EQ(moved.bucket_count(), buckets);
  EXPECT_EQ(moved.find(7919), nullptr);
  moved.try_emplace(7919, 9);
  EXPECT_EQ(*moved.find(7919), 9u);
  moved = std::move(map);
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(*moved.find(5), 6u);
}

TEST(PackedKeyMap, LargeTableLivesInItsOwnMapping) {
  // Big enough for the separately mapped storage; growth copies every key.
  PackedKeyMap map;
  map.reserve(600000);
  EXPECT_GE(map.heap_bytes(), size_t{8} << 20);
  for (uint32_t i = 0; i < 600000; ++i) map.try_emplace((uint64_t{i} << 32) | (i ^ 0x5555), i);
  for (uint32_t i = 600000; i < 1300000; ++i) map.try_emplace((uint64_t{i} << 32) | i, i);
  EXPECT_EQ(map.size(), 1300000u);
  EXPECT_EQ(*map.find((uint64_t{123} << 32) | (123 ^ 0x5555)), 123u);
  EXPECT_EQ(*map.find((uint64_t{1299999} << 32) | 1299999), 1299999u);
  EXPECT_EQ(map.find(uint64_t{123} << 32), nullptr);
}

// ---------------------------------------------------------------------------
// IdLookup

uint32_t add(DirGraph& g, std::string_view type, Value id) {
  return *g.add_node(NewNode(std::move(id), Value::null(), type));
}

// Probes covering every kind and the re-typing edges.
std::vector<Value> probes() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {Value::unique_id(0),
          Value::unique_id(5),
          Value::unique_id(99),
          Value::unique_id(4294967295u),
          Value::unique_id(1000000000),
          Value::int64(0),
          Value::int64(5),
          Value::int64(-1),
          Value::int64(-5),
          Value::int64(4294967295),
          Value::int64(4294967296),
          Value::int64(int64_t{1} << 40),
          Value::int64(std::numeric_limits<int64_t>::min()),
          Value::float64(5.0),
          Value::float64(nan),
          Value::string("5"),
          Value::null(),
          Value::boolean(true)};
}

struct IdSet {
  const char* name;
  std::vector<Value> ids;
};

// Id sets for each way the lookup files ids: a dense array (UniqueId and
// Int64), a packed table (sparse UniqueId, Int64 with negatives), and the
// value map (mixed integer kinds, texts). Repeated ids check that the highest
// node index wins.
std::vector<IdSet> id_sets() {
  std::vector<IdSet> sets;
  IdSet dense_u{"dense UniqueId", {}};
  IdSet dense_i{"dense Int64", {}};
  for (uint32_t i = 0; i < 100; ++i) {
    dense_u.ids.push_back(Value::unique_id(i));
    dense_i.ids.push_back(Value::int64(i));
  }
  dense_u.ids.push_back(Value::unique_id(5));
  dense_i.ids.push_back(Value::int64(5));
  sets.push_back(std::move(dense_u));
  sets.push_back(std::move(dense_i));
  sets.push_back({"packed UniqueId",
                  {Value::unique_id(5), Value::unique_id(4294967295u), Value::unique_id(1000000000),
                   Value::unique_id(5)}});
  sets.push_back({"packed Int64",
                  {Value::int64(-1), Value::int64(-5), Value::int64(int64_t{1} << 40),
                   Value::int64(4294967296), Value::int64(5), Value::int64(-1),
                   Value::int64(std::numeric_limits<int64_t>::min())}});
  sets.push_back({"mixed integer kinds",
                  {Value::unique_id(5), Value::int64(5), Value::int64(-1), Value::unique_id(0)}});
  sets.push_back({"texts and floats",
                  {Value::string("5"), Value::float64(5.0), Value::int64(99),
                   Value::float64(std::numeric_limits<double>::quiet_NaN())}});
  return sets;
}

// Each filing answers every probe as the plain id map of the type does,
// through find() and through resolve() of integer and other columns.
TEST(IdLookup, AnswersAsTheTypeIdMap) {
  for (const IdSet& set : id_sets()) {
    SCOPED_TRACE(set.name);
    DirGraph g;
    add(g, "Other", Value::unique_id(5));
    for (const Value& id : set.ids) add(g, "T", id);
    add(g, "Other", Value::int64(-1));
    auto reference = TypeLookup::create(g, "T");
    ASSERT_TRUE(reference.ok());
    const IdLookup lookup(g, interner::Symbol("T"));
    EXPECT_FALSE(lookup.empty());

    for (const Value& probe : probes()) {
      EXPECT_EQ(lookup.find(probe), reference->check_uid(probe)) << probe.debug_text();
    }

    // Columns of each integer type, with missing cells, read by resolve().
    ColumnData::UniqueIds unique_cells;
    ColumnData::Int64s int_cells;
    for (const Value& probe : probes()) {
      if (probe.kind() == Value::Kind::UniqueId) unique_cells.push_back(probe.as_unique_id());
      if (probe.kind() == Value::Kind::Int64) int_cells.push_back(probe.as_int64());
      unique_cells.push_back(std::nullopt);
      int_cells.push_back(std::nullopt);
    }
    ColumnData::Strings text_cells = {std::string("5"), std::nullopt, std::string("x")};
    std::vector<Column> columns = {
        Column{"u", ColumnType::UniqueId, ColumnData{unique_cells}},
        Column{"i", ColumnType::Int64, ColumnData{int_cells}},
        Column{"s", ColumnType::String, ColumnData{text_cells}},
    };
    for (const Column& column : columns) {
      SCOPED_TRACE(column.name);
      const size_t rows = column.data.size();
      // Also a window that does not start at row 0 and runs past the end.
      for (auto [begin, end] : {std::pair<size_t, size_t>{0, rows}, {1, rows + 2}}) {
        std::vector<uint32_t> nodes(end - begin, 7);
        std::vector<uint8_t> missing(end - begin, 7);
        lookup.resolve(column, begin, end, nodes.data(), missing.data());
        for (size_t row = begin; row < end; ++row) {
          std::optional<Value> cell = column.get_value(row);
          EXPECT_EQ(missing[row - begin], cell ? 0 : 1) << row;
          std::optional<uint32_t> want = cell ? reference->check_uid(*cell) : std::nullopt;
          EXPECT_EQ(nodes[row - begin], want.value_or(schema::kNoIndex)) << row;
        }
      }
    }
  }
}

// A few probes against a large type read the store's id index: the same
// answers, also once ids are held twice (and after the latest holder is removed).
TEST(IdLookup, StoreIndexAnswersAsTheTypeIdMap) {
  for (const IdSet& set : id_sets()) {
    SCOPED_TRACE(set.name);
    DirGraph g;
    add(g, "Other", Value::unique_id(5));
    std::vector<Value> distinct;
    for (const Value& id : set.ids) {
      if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) {
        distinct.push_back(id);
      }
    }
    for (const Value& id : distinct) add(g, "T", id);
    for (int i = 0; i < 400; ++i) add(g, "T", Value::string("pad" + std::to_string(i)));
    g.build_id_index("T");
    auto same_answers = [&](int step) {
      auto reference = TypeLookup::create(g, "T");
      ASSERT_TRUE(reference.ok());
      const IdLookup lookup(g, interner::Symbol("T"), 2);
      EXPECT_TRUE(lookup.reads_store()) << step;
      for (const Value& probe : probes()) {
        EXPECT_EQ(lookup.find(probe), reference->check_uid(probe)) << probe.debug_text() << step;
      }
    };
    same_answers(0);
    const uint32_t late = add(g, "T", distinct.front());
    add(g, "T", distinct.back());
    same_answers(1);
    g.remove_node(late);
    same_answers(2);
  }
}

// Readers may not fill the store's tables while this lives (as in a nested call).
struct NoSharedFills {
  NoSharedFills() {
    schema::set_shared_fill_rule(+[] { return false; });
  }
  ~NoSharedFills() { schema::set_shared_fill_rule(nullptr); }
};

// Path ends answer every probe as the type's id map does, by a scan where no
// index may be built and through the index the call builds (repeated ids, a
// reused slot and a removed latest holder included).
TEST(PathEnd, AnswersAsTheTypeIdMapWithAndWithoutTheIndex) {
  const interner::Symbol t("T");
  for (const IdSet& set : id_sets()) {
    SCOPED_TRACE(set.name);
    DirGraph g;
    add(g, "Other", Value::unique_id(5));
    for (const Value& id : set.ids) add(g, "T", id);
    g.remove_node(1);
    add(g, "T", set.ids.back());  // reuses slot 1, last in the type list
    const uint32_t late = add(g, "T", set.ids.front());
    for (int step = 0; step < 4; ++step) {
      if (step == 2) g.remove_node(late);  // the index hands the id to the earlier holder
      std::optional<NoSharedFills> scan;
      if (step % 2 == 0) scan.emplace();
      auto reference = TypeLookup::create(g, "T");
      ASSERT_TRUE(reference.ok());
      for (const Value& probe : probes()) {
        EXPECT_EQ(find_path_end(g, t, probe), reference->check_uid(probe))
            << probe.debug_text() << " step " << step;
      }
      EXPECT_EQ(g.has_id_index("T"), step > 0) << step;
    }
  }
}

// With the index a path end looks at no node list, whatever the type's size,
// also when every id is held by three nodes (one of them in a reused slot).
TEST(PathEnd, ProbesTheIndexAtEverySizeAlsoForSharedIds) {
  const interner::Symbol t("T");
  for (uint32_t n : {1000u, 8000u}) {
    for (bool shared : {false, true}) {
      DirGraph g;
      for (uint32_t i = 0; i < n; ++i) add(g, "T", Value::unique_id(i));
      if (shared) {
        g.build_id_index("T");  // the chains are then kept by every add and removal
        for (uint32_t i = 0; i < n; ++i) add(g, "T", Value::int64(i));
        for (uint32_t i = 0; i < n; ++i) add(g, "T", Value::unique_id(i));
        g.remove_node(3);
        EXPECT_EQ(add(g, "T", Value::unique_id(21)), 3u);  // reused: not the highest index
      }
      const uint64_t before = path_end_scan_steps_for_testing();
      for (uint32_t i = 0; i < 100; ++i) {
        const uint32_t id = i * 7;
        EXPECT_EQ(find_path_end(g, t, Value::int64(id)), shared ? n + id : id);
        EXPECT_EQ(find_path_end(g, t, Value::unique_id(id)), shared ? 2 * n + id : id);
        EXPECT_EQ(find_path_end(g, t, Value::float64(id)), std::nullopt);
      }
      EXPECT_EQ(find_path_end(g, t, Value::int64(n)), std::nullopt);
      EXPECT_EQ(path_end_scan_steps_for_testing() - before, 0u) << n;
    }
  }
}

// Equality lookups on the id hand every holder of a shared id, in the type list's
// order, by probes; where the index may not be built they decline (the caller scans)
// and build nothing.
TEST(FindEqual, IdLookupsHandEveryHolderOfASharedId) {
  const interner::Symbol t("T");
  DirGraph g;
  for (int64_t i = 0; i < 50; ++i) add(g, "T", Value::int64(i % 10));
  g.remove_node(4);
  EXPECT_EQ(add(g, "T", Value::int64(4)), 4u);  // last in the type list, not by index
  const Value four = Value::int64(4);
  {
    NoSharedFills scan;
    EXPECT_EQ(find_equal(g, t, LookupField::Id, "", std::span(&four, 1), Equality::SameKind),
              std::nullopt);
    EXPECT_FALSE(g.has_id_index("T"));
  }
  const auto found =
      find_equal(g, t, LookupField::Id, "", std::span(&four, 1), Equality::CrossNumeric);
  EXPECT_EQ(found, (std::vector<uint32_t>{14, 24, 34, 44, 4}));
  EXPECT_TRUE(g.has_id_index("T"));
  g.remove_node(24);
  g.remove_node(4);
  EXPECT_EQ(find_equal(g, t, LookupField::Id, "", std::span(&four, 1), Equality::SameKind),
            (std::vector<uint32_t>{14, 34, 44}));
  EXPECT_EQ(g.lookup_by_id_normalized("T", four), 44u);
}

// The title lookup follows the id index's rule: where it may not be built, a lookup by
// title declines (the caller scans) and files no node; once allowed, it is built and kept.
TEST(FindEqual, TitleLookupsBuildOnlyWhereTheStoreMayBeFilled) {
  const interner::Symbol t("T");
  DirGraph g;
  for (int64_t i = 0; i < 20; ++i) {
    ASSERT_TRUE(g.add_node(NewNode(Value::int64(i), Value::string("n" + std::to_string(i)), "T")));
  }
  const Value title = Value::string("n7");
  testing::work().key_lookup_rows = 0;
  {
    NoSharedFills scan;
    EXPECT_EQ(find_equal(g, t, LookupField::Title, "", std::span(&title, 1), Equality::SameKind),
              std::nullopt);
    EXPECT_EQ(testing::work().key_lookup_rows, 0u);
  }
  EXPECT_EQ(find_equal(g, t, LookupField::Title, "", std::span(&title, 1), Equality::SameKind),
            (std::vector<uint32_t>{7}));
  EXPECT_EQ(testing::work().key_lookup_rows, 20u);
  {
    NoSharedFills scan;  // a table already built is read
    EXPECT_EQ(find_equal(g, t, LookupField::Title, "", std::span(&title, 1), Equality::SameKind),
              (std::vector<uint32_t>{7}));
  }
  EXPECT_EQ(testing::work().key_lookup_rows, 20u);
}

TEST(IdLookup, TypeWithoutNodesFindsNothing) {
  DirGraph g;
  add(g, "Other", Value::unique_id(1));
  const IdLookup lookup(g, interner::Symbol("T"));
  EXPECT_TRUE(lookup.empty());
  EXPECT_FALSE(lookup.find(Value::unique_id(1)).has_value());
  Column column{"u", ColumnType::UniqueId, ColumnData{ColumnData::UniqueIds{1u, std::nullopt}}};
  uint32_t nodes[2];
  uint8_t missing[2];
  lookup.resolve(column, 0, 2, nodes, missing);
  EXPECT_EQ(nodes[0], schema::kNoIndex);
  EXPECT_EQ(missing[0], 0);
  EXPECT_EQ(missing[1], 1);
}

TEST(IdLookup, HighestIndexWinsAfterSlotReuse) {
  // The reused slot 0 comes last in the type list but is the lowest index.
  for (bool sparse : {false, true}) {
    DirGraph g;
    const uint32_t scale = sparse ? 1000000 : 1;
    add(g, "T", Value::unique_id(1 * scale));
    uint32_t b = add(g, "T", Value::unique_id(2 * scale));
    add(g, "T", Value::unique_id(3 * scale));
    g.remove_node(0);
    EXPECT_EQ(add(g, "T", Value::unique_id(2 * scale)), 0u);
    const IdLookup lookup(g, interner::Symbol("T"));
    EXPECT_EQ(lookup.find(Value::unique_id(2 * scale)), b);
    EXPECT_EQ(lookup.find(Value::int64(2 * scale)), b);
    EXPECT_FALSE(lookup.find(Value::unique_id(1 * scale)).has_value());
  }
}

}  // namespace
}  // namespace mavel::lookups
