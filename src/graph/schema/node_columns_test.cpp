#include "graph/schema/node_columns.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "graph/schema/node_properties.h"
#include "graph/schema/property_map.h"
#include "graph/schema/row_orders.h"
#include "util/fail_alloc.h"
#include "util/work_count.h"

namespace mavel::schema {
namespace {

using property_map::PropertyMap;

std::vector<std::string> keys(const NodeColumns& t, uint32_t row) {
  std::vector<uint32_t> cols;
  t.row_columns(row, cols);
  std::vector<std::string> out;
  for (uint32_t c : cols) out.push_back(t.name_of(c).str());
  return out;
}

TEST(NodeColumns, ColumnsTurnDenseAndTypedAndKeepKinds) {
  NodeColumns t;
  const Symbol x("x"), mixed("mixed");
  for (uint32_t i = 0; i < 200; ++i) {
    uint32_t row = t.add_row();
    ASSERT_EQ(row, i);
    t.set(row, x, Value::float64(i * 0.5));
    t.set(row, mixed, i == 150 ? Value::int64(7) : Value::float64(1.0));
  }
  EXPECT_EQ(t.column(t.column_of(x)).layout(), Column::Layout::Float);
  // One Int64 among Float64s: the column keeps both kinds as cells.
  EXPECT_EQ(t.column(t.column_of(mixed)).layout(), Column::Layout::Cells);
  EXPECT_EQ(*t.get(150, mixed), Value::int64(7));
  EXPECT_EQ(*t.get(149, mixed), Value::float64(1.0));
  EXPECT_EQ(*t.get(3, x), Value::float64(1.5));
  // Null is a value, not an absence.
  t.set(4, x, Value::null());
  ASSERT_TRUE(t.get(4, x));
  EXPECT_TRUE(t.get(4, x)->is_null());
  EXPECT_EQ(t.take(4, x), Value::null());
  EXPECT_FALSE(t.get(4, x));
  EXPECT_FALSE(t.take(4, x).has_value());
}

// A column whose every row holds a value answers presence without reading its bits: rows
// it comes to cover without a value, and rows that lose theirs, must still read as absent.
TEST(NodeColumns, PresenceHoldsWhileAColumnFillsAndEmpties) {
  NodeColumns t;
  const Symbol x("x"), s("s"), n("n");
  for (uint32_t i = 0; i < 100; ++i) {
    const uint32_t row = t.add_row();
    t.set(row, x, Value::float64(i));
    t.set(row, s, Value::string("v"));
    t.set(row, n, Value::int64(i));
  }
  for (uint32_t i = 0; i < 60; ++i) t.add_row();
  EXPECT_EQ(t.column(t.column_of(x)).layout(), Column::Layout::Float);
  EXPECT_EQ(t.column(t.column_of(s)).layout(), Column::Layout::Cells);
  EXPECT_EQ(t.column(t.column_of(n)).layout(), Column::Layout::Int);
  for (Symbol name : {x, s, n}) {
    ASSERT_EQ(t.column(t.column_of(name)).count(), 100u);
    EXPECT_TRUE(t.get(99, name));
    EXPECT_FALSE(t.get(100, name));
    // A write past the rows held leaves the rows between without a value.
    t.set(150, name, Value::int64(1));
    EXPECT_FALSE(t.get(120, name));
    EXPECT_TRUE(t.get(150, name));
    t.take(150, name);
    EXPECT_FALSE(t.get(120, name));
    EXPECT_FALSE(t.get(150, name));
    // A removal from a column full again, and the row written back.
    for (uint32_t row = 100; row < 151; ++row) t.set(row, name, Value::int64(2));
    EXPECT_TRUE(t.get(120, name));
    t.take(7, name);
    EXPECT_FALSE(t.get(7, name));
    EXPECT_TRUE(t.get(8, name));
    t.set(7, name, Value::int64(3));
    EXPECT_EQ(*t.get(7, name), Value::int64(3));
  }
}

TEST(NodeColumns, NumberViewAgreesWithTheColumn) {
  NodeColumns t;
  const Symbol x("x"), n("n");
  for (uint32_t i = 0; i < 200; ++i) t.add_row();
  for (uint32_t row = 0; row < 100; ++row) {
    t.set(row, x, Value::float64(row));
    t.set(row, n, Value::int64(row));
  }
  auto agree = [&](Symbol name) {
    const Column& c = t.column(t.column_of(name));
    ASSERT_TRUE(c.layout() == Column::Layout::Float || c.layout() == Column::Layout::Int);
    const Column::NumberView v = c.numbers();
    for (uint32_t row = 0; row < 300; ++row) {
      ASSERT_EQ(v.has(row), c.has(row)) << name.view() << " row " << row;
      if (!v.has(row)) continue;
      const Value expected = c.layout() == Column::Layout::Float ? Value::float64(v.floats[row])
                                                                 : Value::int64(v.ints[row]);
      ASSERT_EQ(*c.get(row), expected);
    }
  };
  for (Symbol name : {x, n}) {
    agree(name);  // every covered row holds a value
    t.take(40, name);
    agree(name);  // a gap
    t.set(190, name, name == x ? Value::float64(1.5) : Value::int64(7));
    agree(name);  // rows between the old end and a later write
  }
}

// visit() is the one read of a row: get(), read() and take() are written over it, and the
// readers outside the store reach a typed array only through numbers(). In every layout
// they must agree on presence and value, and numbers() must offer no array for a column
// that does not keep numbers of one kind.
TEST(NodeColumns, EveryLayoutReadsAlikeThroughEachRead) {
  struct Case {
    const char* name;
    Column::Layout layout;
    Value (*value_of)(uint32_t row);
  };
  const Case cases[] = {
      {"sparse", Column::Layout::Sparse, [](uint32_t row) { return Value::int64(row); }},
      {"float", Column::Layout::Float, [](uint32_t row) { return Value::float64(row * 0.5); }},
      {"int", Column::Layout::Int, [](uint32_t row) { return Value::int64(row); }},
      {"bool", Column::Layout::Bool, [](uint32_t row) { return Value::boolean(row % 3 == 0); }},
      {"cells", Column::Layout::Cells,
       [](uint32_t row) { return row % 4 ? Value::string("s") : Value::float64(row); }},
  };
  for (const Case& k : cases) {
    NodeColumns t;
    const Symbol name(k.name);
    for (uint32_t i = 0; i < 300; ++i) t.add_row();
    // Every other row of 300 (every 200th for the sparse one) holds a value: dense for
    // every layout, cells included, since half the rows cost more as table entries.
    const uint32_t step = k.layout == Column::Layout::Sparse ? 200 : 2;
    for (uint32_t row = 0; row < 300; row += step) t.set(row, name, k.value_of(row));
    const Column& c = t.column(t.column_of(name));
    ASSERT_EQ(c.layout(), k.layout) << k.name;
    const Column::NumberView numbers = c.numbers();
    EXPECT_EQ(numbers.floats != nullptr, k.layout == Column::Layout::Float) << k.name;
    EXPECT_EQ(numbers.ints != nullptr, k.layout == Column::Layout::Int) << k.name;
    for (uint32_t row = 0; row < 1100; ++row) {
      const bool held = row < 300 && row % step == 0;
      ASSERT_EQ(c.has(row), held) << k.name << " row " << row;
      ASSERT_EQ(static_cast<bool>(c.get(row)), held) << k.name << " row " << row;
      Value scratch;
      const Value* read = c.read(row, scratch);
      ASSERT_EQ(read != nullptr, held) << k.name << " row " << row;
      const bool absent = c.visit(row, [](const auto& v) {
        return std::is_same_v<std::decay_t<decltype(v)>, Column::Absent>;
      });
      ASSERT_EQ(absent, !held) << k.name << " row " << row;
      ASSERT_EQ(numbers.has(row), held && (numbers.floats || numbers.ints)) << k.name;
      if (!held) continue;
      ASSERT_EQ(*c.get(row), k.value_of(row)) << k.name << " row " << row;
      ASSERT_EQ(*read, k.value_of(row)) << k.name << " row " << row;
    }
    for (uint32_t row = 0; row < 300; row += step) {
      ASSERT_EQ(t.take(row, name), k.value_of(row)) << k.name << " row " << row;
      ASSERT_FALSE(t.get(row, name)) << k.name << " row " << row;
      ASSERT_FALSE(t.take(row, name).has_value()) << k.name << " row " << row;
    }
    EXPECT_EQ(t.column(t.column_of(name)).count(), 0u) << k.name;
  }
}

TEST(NodeColumns, RareNameStaysSparse) {
  NodeColumns t;
  for (uint32_t i = 0; i < 10000; ++i) t.add_row();
  t.set(9999, Symbol("rare"), Value::string("only one"));
  const Column& c = t.column(t.column_of(Symbol("rare")));
  EXPECT_EQ(c.layout(), Column::Layout::Sparse);
  EXPECT_LT(c.heap_bytes(), 1024u);
  EXPECT_EQ(t.get(9999, Symbol("rare"))->as_string(), "only one");
  EXPECT_FALSE(t.get(0, Symbol("rare")));
}

// Key order follows each row's own writes, as a per-node map's insertion order does.
TEST(NodeColumns, KeyOrderMatchesInsertionOrder) {
  NodeColumns t;
  const Symbol a("a"), b("b"), c("c");
  uint32_t r0 = t.add_row(), r1 = t.add_row(), r2 = t.add_row();
  t.set(r0, a, Value::int64(1));
  t.set(r0, b, Value::int64(2));
  t.set(r1, b, Value::int64(3));
  t.set(r1, a, Value::int64(4));  // a was made first, but r1 wrote b first
  t.set(r2, c, Value::int64(5));
  t.set(r2, a, Value::int64(6));
  EXPECT_EQ(keys(t, r0), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(keys(t, r1), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(keys(t, r2), (std::vector<std::string>{"c", "a"}));
  // Overwriting keeps the position; removing and writing again moves it last.
  t.set(r0, a, Value::int64(9));
  EXPECT_EQ(keys(t, r0), (std::vector<std::string>{"a", "b"}));
  t.take(r0, a);
  t.set(r0, a, Value::int64(9));
  EXPECT_EQ(keys(t, r0), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(t.row_size(r0), 2u);
  // A freed row comes back empty, in column order again.
  t.free_row(r1);
  uint32_t again = t.add_row();
  EXPECT_EQ(again, r1);
  EXPECT_EQ(t.row_size(again), 0u);
  t.set(again, a, Value::int64(1));
  t.set(again, b, Value::int64(1));
  EXPECT_EQ(keys(t, again), (std::vector<std::string>{"a", "b"}));
}

// The order a column table gives agrees with a PropertyMap fed the same writes.
TEST(NodeColumns, RandomWritesAgreeWithPropertyMap) {
  NodeColumns t;
  std::vector<PropertyMap> maps(40);
  for (size_t i = 0; i < maps.size(); ++i) t.add_row();
  const Symbol names[] = {Symbol("p"), Symbol("q"), Symbol("r"), Symbol("s")};
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int step = 0; step < 4000; ++step) {
    uint32_t row = next() % maps.size();
    Symbol name = names[next() % 4];
    uint32_t op = next() % 5;
    if (op == 0) {
      auto expected = maps[row].take(name);
      auto got = t.take(row, name);
      ASSERT_EQ(expected.has_value(), got.has_value());
      if (expected) {
        ASSERT_EQ(*expected, *got);
      }
    } else {
      Value v = op == 1 ? Value::string("s" + std::to_string(step)) : Value::float64(step);
      maps[row].set(name, v);
      t.set(row, name, v);
    }
    std::vector<uint32_t> cols;
    t.row_columns(row, cols);
    ASSERT_EQ(cols.size(), maps[row].size());
    for (size_t k = 0; k < cols.size(); ++k) {
      ASSERT_EQ(t.name_of(cols[k]), maps[row].symbol_at(k)) << "step " << step;
      ASSERT_EQ(*t.get(row, t.name_of(cols[k])), maps[row].value_at(k));
    }
  }
}

// A table written through every write path agrees, row by row, with per-row maps fed the
// same writes in the same order: values, kinds, Null against absent, and key order.
class ColumnsAgainstMaps {
 public:
  NodeColumns table;
  std::vector<PropertyMap> maps;
  std::vector<bool> live;

  uint32_t add_row() {
    const uint32_t row = table.add_row();
    if (row >= maps.size()) {
      maps.resize(row + 1);
      live.resize(row + 1, false);
    }
    EXPECT_FALSE(live[row]);
    EXPECT_EQ(table.row_size(row), 0u);
    live[row] = true;
    return row;
  }
  void free_row(uint32_t row) {
    table.free_row(row);
    maps[row] = PropertyMap();
    live[row] = false;
  }
  void set_each(Symbol name, const std::vector<uint32_t>& rows, const std::vector<Value>& values,
                size_t later = 0) {
    for (size_t k = 0; k < rows.size(); ++k) maps[rows[k]].set(name, values[k]);
    table.set_each(name, rows, [&](size_t k) { return values[k]; }, later);
  }
  // set_floats / set_ints: the maps take the same numbers as values.
  template <typename T>
  void set_numbers(Symbol name, const std::vector<uint32_t>& rows, const std::vector<T>& numbers,
                   size_t later = 0) {
    for (size_t k = 0; k < rows.size(); ++k) {
      if constexpr (std::is_same_v<T, double>) {
        maps[rows[k]].set(name, Value::float64(numbers[k]));
      } else {
        maps[rows[k]].set(name, Value::int64(numbers[k]));
      }
    }
    if constexpr (std::is_same_v<T, double>) {
      table.set_floats(name, rows, numbers, later);
    } else {
      table.set_ints(name, rows, numbers, later);
    }
  }
  void fill_rows(const std::vector<uint32_t>& rows, std::vector<PropertyMap> given) {
    for (size_t k = 0; k < rows.size(); ++k) maps[rows[k]] = given[k];
    table.fill_rows(rows, [&](size_t k) -> PropertyMap& { return given[k]; });
  }
  void expect_agree(const char* when) const {
    std::vector<uint32_t> cols;
    for (uint32_t row = 0; row < maps.size(); ++row) {
      if (!live[row]) continue;
      table.row_columns(row, cols);
      ASSERT_EQ(cols.size(), maps[row].size()) << when << ", row " << row;
      for (size_t k = 0; k < cols.size(); ++k) {
        ASSERT_EQ(table.name_of(cols[k]), maps[row].symbol_at(k)) << when << ", row " << row;
        PropRef got = table.get(row, table.name_of(cols[k]));
        ASSERT_TRUE(got) << when << ", row " << row;
        ASSERT_EQ(got->kind(), maps[row].value_at(k).kind()) << when << ", row " << row;
        ASSERT_EQ(*got, maps[row].value_at(k)) << when << ", row " << row;
      }
    }
  }
};

// A sparse column holding values on enough of its rows keeps a presence bit per row; one
// that loses most of them lets the bits go (its table keeps its room), and one of a few values
// over many rows never pays for them. The bits' words are the only heap a take can free.
TEST(NodeColumns, SparseBitsGoWithTheirValues) {
  NodeColumns t;
  const Symbol x("x"), rare("rare");
  for (uint32_t i = 0; i < 64 * 1024; ++i) t.add_row();
  for (uint32_t i = 0; i < 2000; ++i) t.set(i * 29, x, Value::string("v"));
  t.set(64 * 1024 - 1, rare, Value::float64(1));
  t.set(0, rare, Value::float64(2));
  EXPECT_LT(t.column(t.column_of(rare)).heap_bytes(), 1024u);
  const Column& column = t.column(t.column_of(x));
  ASSERT_EQ(column.layout(), Column::Layout::Sparse);
  const size_t bits = 1999 * 29 / 8;  // a bit for each row up to the highest value
  size_t before = column.heap_bytes();
  size_t freed = 0;
  for (uint32_t i = 0; i < 2000; ++i) {
    t.take(i * 29, x);
    freed += before - column.heap_bytes();
    before = column.heap_bytes();
    if (freed > 0) {
      EXPECT_FALSE(t.get(i * 29, x)) << i;
      if (i + 1 < 2000) {
        ASSERT_EQ(t.get((i + 1) * 29, x)->as_string(), "v") << i;
      }
    }
  }
  EXPECT_GE(freed, bits);
  EXPECT_EQ(column.count(), 0u);
}

// Random writes, removals and freed rows on sparse columns agree with a model of the rows'
// values, while the counts of the columns rise and fall across the point where their bits
// pay, where they stop paying, and where a column turns dense; the table's rows grow along
// the way, so the bits also grow and stop paying by the rows they cover.
TEST(NodeColumns, SparseColumnsAgreeWithAModelAcrossTheirBits) {
  ColumnsAgainstMaps t;
  for (int i = 0; i < 4096; ++i) t.add_row();
  const std::vector<Symbol> names = {Symbol("a"), Symbol("b"), Symbol("c")};
  uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  std::vector<size_t> held(names.size());  // values each name holds
  // Each phase moves every name's count toward its target for that phase.
  const std::vector<std::vector<size_t>> targets = {
      {150, 20, 90}, {30, 200, 120}, {260, 10, 40}, {5, 400, 2000}, {300, 3, 60}};
  for (size_t phase = 0; phase < targets.size(); ++phase) {
    // Rows grow between phases: the bits must come to cover rows written past them.
    for (int i = 0; i < 1024; ++i) t.add_row();
    for (int step = 0; step < 12000; ++step) {
      const size_t n = next() % names.size();
      const Symbol name = names[n];
      const uint32_t row = (next() * 32768u + next()) % t.maps.size();
      if (!t.live[row]) continue;
      const bool grow = held[n] < targets[phase][n];
      const uint32_t op = next() % 16;
      if (op == 0) {
        for (size_t k = 0; k < names.size(); ++k) held[k] -= t.maps[row].get(names[k]) ? 1 : 0;
        t.free_row(row);
        ASSERT_EQ(t.add_row(), row);
      } else if (grow == (op < 12)) {
        const bool had = t.maps[row].get(name) != nullptr;
        // The last name holds only numbers: it turns dense sooner.
        const Value v = op % 3 == 0 && n != 2 ? Value::string("t" + std::to_string(step))
                                              : Value::float64(step);
        t.maps[row].set(name, v);
        t.table.set(row, name, v);
        held[n] += had ? 0 : 1;
      } else {
        const auto expected = t.maps[row].take(name);
        const auto got = t.table.take(row, name);
        ASSERT_EQ(expected.has_value(), got.has_value()) << phase << " " << step;
        if (expected) {
          ASSERT_EQ(*expected, *got);
        }
        held[n] -= expected ? 1 : 0;
      }
      const Value* want = t.maps[row].get(name);
      const PropRef got = t.table.get(row, name);
      ASSERT_EQ(want != nullptr, static_cast<bool>(got)) << phase << " " << step;
      if (want) {
        ASSERT_EQ(*want, *got) << phase << " " << step;
      }
      ASSERT_EQ(t.table.column(t.table.column_of(name)).count(), held[n]);
    }
    t.expect_agree("phase end");
  }
  // The last phases drove one name past the point where it turns dense.
  EXPECT_NE(t.table.column(t.table.column_of(names[2])).layout(), Column::Layout::Sparse);
}

// Random batches: rows that hold the name and rows that lack it, repeated rows, freed and
// reused rows, Null, Int64, Float64, Booleans and texts in one column, names met in
// changing orders, and copies taken along the way that must not see later writes. Now and
// then a large batch starts a new name, which takes a typed layout when its values allow
// and meets other kinds later: the writes use the five newest names.
class NodeColumnsBatches : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NodeColumnsBatches, WritesAgreeWithPropertyMap) {
  ColumnsAgainstMaps t;
  for (int i = 0; i < 150; ++i) t.add_row();
  std::vector<Symbol> names = {Symbol("p"), Symbol("q"), Symbol("r"), Symbol("s"), Symbol("t")};
  uint32_t seed = GetParam();
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  auto recent = [&](uint32_t k) { return names[names.size() - 5 + k % 5]; };
  // Mostly one kind per batch, so typed columns form and then meet a foreign kind.
  auto value = [&](uint32_t kind, int step) {
    switch (next() % 16 == 0 ? next() % 5 : kind) {
      case 0:
        return Value::float64(step * 0.25);
      case 1:
        return Value::int64(step);
      case 2:
        return Value::null();
      case 3:
        return Value::boolean(next() % 2 == 0);
      default:
        return Value::string("v" + std::to_string(step));
    }
  };
  std::vector<std::pair<ColumnsAgainstMaps, int>> copies;
  for (int step = 0; step < 400; ++step) {
    const uint32_t op = next() % 6;
    const uint32_t kind = next() % 5;
    if (op <= 1) {
      // One name over a batch of live rows, in random order with repeats.
      std::vector<uint32_t> rows;
      std::vector<Value> values;
      const uint32_t n = next() % (op == 0 ? 8 : 200);
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t row = next() % t.maps.size();
        if (!t.live[row]) continue;
        rows.push_back(row);
        values.push_back(value(kind, step));
      }
      // Some batches announce more rows to come, which may make the column dense early.
      const size_t later = next() % 3 == 0 ? next() % 400 : 0;
      const bool fresh = op == 1 && next() % 2 == 0;
      if (fresh) names.push_back(Symbol("n" + std::to_string(step)));
      t.set_each(fresh ? names.back() : recent(next()), rows, values, later);
    } else if (op == 2) {
      // Free some rows, then fill fresh and reused rows with maps of varying name orders.
      for (uint32_t k = next() % 20; k > 0; --k) {
        const uint32_t row = next() % t.maps.size();
        if (t.live[row]) t.free_row(row);
      }
      std::vector<uint32_t> rows;
      std::vector<PropertyMap> given;
      const bool one_order = next() % 2 == 0;
      for (uint32_t k = next() % 120; k > 0; --k) {
        rows.push_back(t.add_row());
        PropertyMap map;
        for (uint32_t i = 0; i < 5; ++i) {
          const uint32_t pick = one_order ? (i + step) % 5 : next() % 5;
          if (next() % 4 != 0) map.set(recent(pick), value(kind, step));
        }
        given.push_back(std::move(map));
      }
      t.fill_rows(rows, std::move(given));
    } else if (op == 3) {
      const uint32_t row = next() % t.maps.size();
      if (!t.live[row]) continue;
      const Symbol name = recent(next());
      auto expected = t.maps[row].take(name);
      auto got = t.table.take(row, name);
      ASSERT_EQ(expected.has_value(), got.has_value());
      if (expected) {
        ASSERT_EQ(*expected, *got);
      }
    } else if (op == 4) {
      const uint32_t row = next() % t.maps.size();
      if (!t.live[row]) continue;
      const Symbol name = recent(next());
      Value v = value(kind, step);
      t.maps[row].set(name, v);
      t.table.set(row, name, std::move(v));
    } else if (next() % 4 == 0) {
      copies.emplace_back(t, step);
    }
    ASSERT_NO_FATAL_FAILURE(t.expect_agree(("step " + std::to_string(step)).c_str()));
  }
  for (const auto& [copy, step] : copies) {
    ASSERT_NO_FATAL_FAILURE(copy.expect_agree(("copy of step " + std::to_string(step)).c_str()));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, NodeColumnsBatches, ::testing::Values(777u, 31337u, 2024u, 5u));

// Numbers written by row give what the same numbers written as values give: values, kinds,
// key order and each column's layout and count, over rows that hold the name and rows that
// lack it, repeated rows, columns holding other kinds or sparse, freed and reused rows, rows
// with their own key order, and copies that must not see later writes.
TEST(NodeColumns, NumberWritesAgreeWithValueWrites) {
  ColumnsAgainstMaps typed;  // numbers through set_floats / set_ints
  ColumnsAgainstMaps plain;  // the same numbers as values through set_each
  for (int i = 0; i < 150; ++i) {
    typed.add_row();
    plain.add_row();
  }
  const Symbol names[] = {Symbol("p"), Symbol("q"), Symbol("r"), Symbol("s")};
  uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  auto other = [&](int step) {
    switch (next() % 3) {
      case 0:
        return Value::null();
      case 1:
        return Value::string("t" + std::to_string(step));
      default:
        return Value::int64(step);
    }
  };
  std::vector<std::pair<ColumnsAgainstMaps, int>> copies;
  for (int step = 0; step < 500; ++step) {
    // Mostly number writes, half of them to the newest name (no row's order changes then
    // while no row keeps its own order); the rest make other kinds, own orders and reuse.
    const uint32_t op = next() % 16;
    const size_t made = typed.table.column_count();
    const Symbol name =
        made > 0 && next() % 2 == 0 ? typed.table.name_of(made - 1) : names[next() % 4];
    if (op <= 9) {
      std::vector<uint32_t> rows;
      const uint32_t n = next() % (op == 0 ? 6 : 160);
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t row = next() % typed.maps.size();
        if (typed.live[row]) rows.push_back(row);
      }
      const size_t later = next() % 3 == 0 ? next() % 400 : 0;
      std::vector<Value> values;
      if (op % 2 == 0) {
        std::vector<double> numbers;
        for (uint32_t row : rows) numbers.push_back(row * 0.5 + step);
        for (double x : numbers) values.push_back(Value::float64(x));
        typed.set_numbers(name, rows, numbers, later);
      } else {
        std::vector<int64_t> numbers;
        for (uint32_t row : rows) numbers.push_back(int64_t{row} - step);
        for (int64_t x : numbers) values.push_back(Value::int64(x));
        typed.set_numbers(name, rows, numbers, later);
      }
      plain.set_each(name, rows, values, later);
    } else if (op == 10) {
      // A value of another kind on a few rows, written alike into both.
      const uint32_t row = next() % typed.maps.size();
      if (!typed.live[row]) continue;
      const Value v = other(step);
      for (ColumnsAgainstMaps* t : {&typed, &plain}) {
        t->maps[row].set(name, v);
        t->table.set(row, name, v);
      }
    } else if (op <= 12) {
      for (uint32_t k = next() % 20; k > 0; --k) {
        const uint32_t row = next() % typed.maps.size();
        if (!typed.live[row]) continue;
        typed.free_row(row);
        plain.free_row(row);
      }
      for (uint32_t k = next() % 30; k > 0; --k) {
        PropertyMap map;
        map.set(names[next() % 4], Value::float64(step));
        const uint32_t row = typed.add_row();
        ASSERT_EQ(plain.add_row(), row);
        typed.fill_rows({row}, {map});
        plain.fill_rows({row}, {map});
      }
    } else if (op == 13) {
      const uint32_t row = next() % typed.maps.size();
      if (!typed.live[row]) continue;
      for (ColumnsAgainstMaps* t : {&typed, &plain}) {
        t->maps[row].take(name);
        t->table.take(row, name);
      }
    } else {
      copies.emplace_back(typed, step);
    }
    const std::string when = "step " + std::to_string(step);
    ASSERT_NO_FATAL_FAILURE(typed.expect_agree(when.c_str()));
    ASSERT_NO_FATAL_FAILURE(plain.expect_agree(when.c_str()));
    ASSERT_EQ(typed.table.column_count(), plain.table.column_count());
    for (uint32_t c = 0; c < typed.table.column_count(); ++c) {
      ASSERT_EQ(typed.table.column(c).layout(), plain.table.column(c).layout()) << when;
      ASSERT_EQ(typed.table.column(c).count(), plain.table.column(c).count()) << when;
    }
  }
  for (const auto& [copy, step] : copies) {
    ASSERT_NO_FATAL_FAILURE(copy.expect_agree(("copy of step " + std::to_string(step)).c_str()));
  }
}

// A load's batch reaches the dense form at once and keeps every value.
TEST(NodeColumns, LargeFillTurnsDenseAndKeepsValues) {
  ColumnsAgainstMaps t;
  t.table.expect_rows(3000);
  for (int batch = 0; batch < 3; ++batch) {
    std::vector<uint32_t> rows;
    std::vector<PropertyMap> given;
    for (int k = 0; k < 1000; ++k) {
      rows.push_back(t.add_row());
      PropertyMap map;
      map.set(Symbol("x"), Value::float64(rows.back() * 0.5));
      if (rows.back() % 100 == 0) map.set(Symbol("rare"), Value::int64(rows.back()));
      given.push_back(std::move(map));
    }
    t.fill_rows(rows, std::move(given));
  }
  const Column& x = t.table.column(t.table.column_of(Symbol("x")));
  EXPECT_EQ(x.layout(), Column::Layout::Float);
  EXPECT_EQ(x.count(), 3000u);
  EXPECT_EQ(t.table.column(t.table.column_of(Symbol("rare"))).layout(), Column::Layout::Sparse);
  t.expect_agree("after the load");
  // A name written to every row at once takes the layout its values call for.
  std::vector<uint32_t> all(3000);
  for (uint32_t row = 0; row < all.size(); ++row) all[row] = row;
  t.set_each(Symbol("n"), all, std::vector<Value>(all.size(), Value::int64(3)));
  t.set_each(Symbol("flag"), all, std::vector<Value>(all.size(), Value::boolean(true)));
  EXPECT_EQ(t.table.column(t.table.column_of(Symbol("n"))).layout(), Column::Layout::Int);
  const Column& flag = t.table.column(t.table.column_of(Symbol("flag")));
  EXPECT_EQ(flag.layout(), Column::Layout::Bool);
  // Two bits a row: the value and its presence.
  EXPECT_LE(flag.heap_bytes(), 2 * (all.size() / 64 + 1) * sizeof(uint64_t));
  t.expect_agree("after the writes to every row");
  // False, a removal and then a value of another kind, in the last, partly used word:
  // the column turns to cells and keeps every row.
  t.set_each(Symbol("flag"), {2998}, {Value::boolean(false)});
  t.maps[2997].take(Symbol("flag"));
  t.table.take(2997, Symbol("flag"));
  t.set_each(Symbol("flag"), {5}, {Value::null()});
  EXPECT_EQ(t.table.column(t.table.column_of(Symbol("flag"))).layout(), Column::Layout::Cells);
  t.expect_agree("after the flag met a Null");
  // A pass written in stretches: the first stretch takes the dense form when it announces
  // the rows still to come, and stays sparse when it does not.
  const std::span<const uint32_t> first(all.data(), 100);
  const std::vector<Value> halves(first.size(), Value::float64(0.5));
  t.set_each(Symbol("told"), {first.begin(), first.end()}, halves, all.size() - first.size());
  t.set_each(Symbol("untold"), {first.begin(), first.end()}, halves);
  EXPECT_EQ(t.table.column(t.table.column_of(Symbol("told"))).layout(), Column::Layout::Float);
  EXPECT_EQ(t.table.column(t.table.column_of(Symbol("untold"))).layout(), Column::Layout::Sparse);
  t.expect_agree("after a first stretch");
}

TEST(NodeColumns, CopiesShareColumnsUntilWritten) {
  NodeColumns a;
  for (uint32_t i = 0; i < 100; ++i) a.set(a.add_row(), Symbol("v"), Value::int64(i));
  NodeColumns b = a;
  EXPECT_EQ(&a.column(0), &b.column(0));
  b.set(5, Symbol("v"), Value::int64(-1));
  EXPECT_NE(&a.column(0), &b.column(0));
  EXPECT_EQ(*a.get(5, Symbol("v")), Value::int64(5));
  EXPECT_EQ(*b.get(5, Symbol("v")), Value::int64(-1));
  // A new column in the copy leaves the original without it.
  b.set(1, Symbol("w"), Value::boolean(true));
  EXPECT_EQ(a.column_count(), 1u);
  EXPECT_EQ(b.column_count(), 2u);
}

TEST(PropRef, CopiesKeepTheirOwnValue) {
  PropRef made(Value::float64(2.5));
  PropRef copy = made;
  made = PropRef(Value::float64(1.0));
  EXPECT_EQ(*copy, Value::float64(2.5));
  EXPECT_EQ(copy.get(), &*copy);
  EXPECT_EQ(*made, Value::float64(1.0));
}

// The write that turns a sparse column dense, and a write of several names into one row, may
// fail at any allocation: the table is then as it was, values and key order alike.
TEST(NodeColumns, AFailedWriteLeavesTheTableAsItWas) {
  NodeColumns table;
  const Symbol x("x"), y("y"), z("z");
  for (uint32_t r = 0; r < 64; ++r) table.add_row();
  for (uint32_t r = 0; r < 63; ++r) table.set(r, x, Value::int64(r));
  table.set(0, y, Value::int64(1));
  const std::vector<Symbol> names = {z, x};
  bool fired = true;
  for (int64_t n = 0; fired; ++n) {
    NodeColumns copy(table);
    util::fail_allocations_after(n);
    int done = 0;  // writes that went through
    try {
      copy.set(63, x, Value::int64(63));
      done = 1;
      NodeColumns::RowEdit edit;
      std::vector<Value> values = {Value::string("a text too long to be kept inside"),
                                   Value::float64(0.5)};
      copy.ready_edit(
          0, names, [&](size_t k) { return std::optional(values[k].kind()); }, true, edit);
      copy.apply_edit(0, edit, [&](size_t k) -> Value& { return values[k]; });
      done = 2;
    } catch (const std::bad_alloc&) {
    }
    fired = util::fail_allocations_after(-1);
    EXPECT_EQ(static_cast<bool>(copy.get(63, x)), done >= 1) << n;
    if (done < 2) {
      EXPECT_EQ(keys(copy, 0), (std::vector<std::string>{"x", "y"})) << n;
      EXPECT_TRUE(*copy.get(0, x) == Value::int64(0)) << n;
    } else {
      EXPECT_EQ(keys(copy, 0), (std::vector<std::string>{"z", "x"})) << n;
      EXPECT_TRUE(*copy.get(0, x) == Value::float64(0.5)) << n;
    }
    for (uint32_t r = 1; r < 63; ++r) EXPECT_TRUE(*copy.get(r, x) == Value::int64(r)) << n;
  }
}

// The writes that make a sparse column's presence bits, grow them over new rows, and let
// them go may fail at any allocation: the column then holds the values of the writes that
// went through, and reads every other row as absent.
TEST(NodeColumns, AFailedWriteOnSparseBitsLeavesTheColumnAsItWas) {
  NodeColumns table;
  const Symbol x("x");
  for (uint32_t r = 0; r < 4096; ++r) table.add_row();
  // One value short of paying for bits over 4096 rows.
  for (uint32_t r = 0; r < 102; ++r) table.set(r * 40, x, Value::int64(r));
  struct Write {
    uint32_t row;
    int64_t value;
    uint32_t rows;  // the table's rows at the write
  };
  // Makes the bits, writes under them, grows them over rows the table gains, then writes
  // far enough past them that they no longer pay.
  const std::vector<Write> writes = {
      {1, 1, 4096}, {4095, 2, 4096}, {5000, 3, 8192}, {8500, 4, 9000}, {19999, 5, 20000}};
  const std::vector<uint32_t> batch = {4100, 6000, 7000, 8191};
  bool fired = true;
  for (int64_t n = 0; fired; ++n) {
    NodeColumns copy(table);
    util::fail_allocations_after(n);
    size_t done = 0;
    uint32_t rows = 4096;
    try {
      for (const Write& w : writes) {
        for (; rows < w.rows; ++rows) copy.add_row();
        copy.set(w.row, x, Value::int64(w.value));
        ++done;
        if (done == 3) {
          copy.set_each(x, batch, [](size_t k) { return Value::int64(100 + k); });
          ++done;
        }
      }
    } catch (const std::bad_alloc&) {
    }
    fired = util::fail_allocations_after(-1);
    std::vector<std::pair<uint32_t, int64_t>> want;
    for (uint32_t r = 0; r < 102; ++r) want.emplace_back(r * 40, r);
    for (size_t k = 0, w = 0; k < done; ++k) {
      if (k == 3) {
        for (size_t b = 0; b < batch.size(); ++b) want.emplace_back(batch[b], 100 + b);
      } else {
        want.emplace_back(writes[w].row, writes[w].value);
        ++w;
      }
    }
    const Column& column = copy.column(copy.column_of(x));
    EXPECT_EQ(column.count(), want.size()) << n;
    for (const auto& [row, value] : want) {
      EXPECT_TRUE(column.has(row)) << n << " " << row;
      EXPECT_TRUE(*copy.get(row, x) == Value::int64(value)) << n << " " << row;
    }
    for (uint32_t row : {2u, 41u, 4094u, 4099u, 8190u, 19998u}) {
      EXPECT_FALSE(column.has(row)) << n << " " << row;
      EXPECT_FALSE(copy.get(row, x)) << n << " " << row;
    }
  }
}

// Every reader of a row's keys agrees with the per-row map fed the same writes: the key
// list, NodeProps' iteration, walk, size and positions, with the values they read.
void expect_row_agrees(const NodeColumns& t, uint32_t row, const PropertyMap& map,
                       const std::string& when) {
  ASSERT_EQ(keys(t, row).size(), map.size()) << when;
  ASSERT_EQ(t.row_size(row), map.size()) << when;
  const NodeProps props(&t, row);
  ASSERT_EQ(props.size(), map.size()) << when;
  size_t k = 0;
  for (auto [key, value] : props) {
    ASSERT_LT(k, map.size()) << when;
    ASSERT_EQ(key, map.symbol_at(k).view()) << when << ", position " << k;
    ASSERT_EQ(value, map.value_at(k)) << when << ", position " << k;
    ++k;
  }
  ASSERT_EQ(k, map.size()) << when;
  k = 0;
  props.for_each([&](Symbol name, const Value& value) {
    EXPECT_EQ(name, map.symbol_at(k)) << when;
    EXPECT_EQ(value, map.value_at(k)) << when;
    ++k;
  });
  for (size_t i = 0; i < map.size(); i += 5)
    ASSERT_EQ(props.symbol_at(i), map.symbol_at(i)) << when;
}

// A row whose own order comes to rise again follows the column order from then on, even
// though it gained a later column while it kept its own.
TEST(NodeColumns, KeyOrderAfterAnOwnOrderEnds) {
  NodeColumns t;
  const Symbol a("a"), b("b"), c("c"), d("d");
  const uint32_t other = t.add_row(), row = t.add_row();
  for (Symbol name : {a, b, c, d}) t.set(other, name, Value::int64(0));
  t.set(row, b, Value::int64(1));
  t.set(row, a, Value::int64(1));  // b, a: its own order
  t.set(row, d, Value::int64(1));  // b, a, d
  t.take(row, a);                  // b, d: the column order again
  EXPECT_TRUE(t.in_column_order(row));
  t.set(row, c, Value::int64(1));
  EXPECT_EQ(keys(t, row), (std::vector<std::string>{"b", "d", "c"}));
}

// Random sets, removals, edits and freed rows over forty names, some rows holding more
// names than a code of their order has positions, against per-row maps.
class KeyOrders : public ::testing::TestWithParam<uint32_t> {};

TEST_P(KeyOrders, AgreeWithPropertyMaps) {
  NodeColumns t;
  std::vector<PropertyMap> maps(60);
  for (size_t i = 0; i < maps.size(); ++i) t.add_row();
  std::vector<Symbol> names;
  for (int i = 0; i < 40; ++i) names.push_back(Symbol("k" + std::to_string(i)));
  uint32_t seed = GetParam();
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int step = 0; step < 6000; ++step) {
    // A few rows take most writes, so that they grow past a code and shrink again.
    const auto row = static_cast<uint32_t>(next() % 4 == 0 ? next() % maps.size() : next() % 3);
    const Symbol name = names[next() % names.size()];
    const uint32_t op = next() % 16;
    if (op < 5) {
      ASSERT_EQ(maps[row].take(name).has_value(), t.take(row, name).has_value());
    } else if (op < 7) {
      // An edit of a few names, replacing the row's others now and then.
      const bool replace = next() % 4 == 0;
      std::vector<Symbol> edit_names;
      std::vector<std::optional<Value>> values;
      for (uint32_t k = next() % 6 + 1; k > 0; --k) {
        const Symbol n = names[next() % names.size()];
        if (std::find(edit_names.begin(), edit_names.end(), n) != edit_names.end()) continue;
        edit_names.push_back(n);
        if (!replace && next() % 3 == 0) {
          values.emplace_back();
        } else {
          values.emplace_back(Value::int64(step));
        }
      }
      PropertyMap after = replace ? PropertyMap() : maps[row];
      for (size_t k = 0; k < edit_names.size(); ++k) {
        if (values[k]) {
          after.set(edit_names[k], *values[k]);
        } else {
          after.take(edit_names[k]);
        }
      }
      maps[row] = std::move(after);
      NodeColumns::RowEdit edit;
      t.ready_edit(
          row, edit_names,
          [&](size_t k) { return values[k] ? std::optional(values[k]->kind()) : std::nullopt; },
          replace, edit);
      t.apply_edit(row, edit, [&](size_t k) -> Value& { return *values[k]; });
    } else if (op == 7 && next() % 8 == 0) {
      t.free_row(row);
      ASSERT_EQ(t.add_row(), row);
      maps[row] = PropertyMap();
    } else {
      const Value v = Value::float64(step);
      maps[row].set(name, v);
      t.set(row, name, v);
    }
    ASSERT_NO_FATAL_FAILURE(expect_row_agrees(t, row, maps[row], "step " + std::to_string(step)));
  }
  for (uint32_t row = 0; row < maps.size(); ++row) {
    ASSERT_NO_FATAL_FAILURE(expect_row_agrees(t, row, maps[row], "at the end"));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeyOrders, ::testing::Values(1u, 99u, 4711u));

TEST(OrderCode, EncodesAndEditsPermutations) {
  using namespace order_code;
  EXPECT_EQ(encode(std::vector<uint32_t>{3, 7, 9}), 0u);  // rising: no code
  const uint64_t code = encode(std::vector<uint32_t>{9, 3, 7});
  EXPECT_EQ(rank_at(code, 0), 2u);
  EXPECT_EQ(rank_at(code, 1), 0u);
  EXPECT_EQ(rank_at(code, 2), 1u);
  EXPECT_EQ(size(code), 3u);
  EXPECT_EQ(size(encode(std::vector<uint32_t>{4, 8, 6, 2})), 4u);  // rank 0 last
  // 9 leaves: 3, 7 rise again.
  EXPECT_EQ(without(code, 3, 2), 0u);
  // 3 leaves: 9, 7.
  EXPECT_EQ(without(code, 3, 0), encode(std::vector<uint32_t>{9, 7}));
  // 5 (rank 1 of 3, 5, 7, 9) joins last: 9, 3, 7, 5.
  EXPECT_EQ(with_last(code, 3, 1), encode(std::vector<uint32_t>{9, 3, 7, 5}));
  // A row in column order that gains its last column stays so; one that gains another not.
  EXPECT_EQ(with_last(0, 3, 3), 0u);
  EXPECT_EQ(with_last(0, 3, 0), encode(std::vector<uint32_t>{1, 2, 3, 0}));
  // All sixteen positions.
  std::vector<uint32_t> full(kCodePositions);
  for (uint32_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint32_t>(full.size()) - 1 - i;
  const uint64_t reversed = encode(full);
  EXPECT_EQ(rank_at(reversed, 0), 15u);
  EXPECT_EQ(rank_at(reversed, 15), 0u);
  full.erase(full.begin());
  EXPECT_EQ(without(reversed, 16, 15), encode(full));
}

// Removing every name from a row keeping its own order takes a step or so each: the cost
// grows with the names, not with their square.
TEST(NodeColumns, RemovingARowsNamesIsLinear) {
  auto steps_to_empty = [](uint32_t n) {
    NodeColumns t;
    const uint32_t row = t.add_row();
    std::vector<Symbol> names;
    for (uint32_t i = 0; i < n; ++i) names.push_back(Symbol("lin" + std::to_string(i)));
    t.set(t.add_row(), names.back(), Value::int64(0));  // made first, so the row's order is own
    for (Symbol name : names) t.set(row, name, Value::int64(1));
    EXPECT_FALSE(t.in_column_order(row));
    const uint64_t before = mavel::testing::work().property_column_steps;
    for (Symbol name : names) EXPECT_TRUE(t.take(row, name).has_value());
    EXPECT_EQ(t.row_size(row), 0u);
    // Written again after the removals, the names come in the new order.
    t.set(row, names[1], Value::int64(2));
    t.set(row, names[0], Value::int64(2));
    EXPECT_EQ(keys(t, row), (std::vector<std::string>{names[1].str(), names[0].str()}));
    return mavel::testing::work().property_column_steps - before;
  };
  const uint64_t small = steps_to_empty(500);
  const uint64_t large = steps_to_empty(2000);
  EXPECT_LE(large, 4 * small + 64) << small << " " << large;
}

// A write that gives a row its own order, or moves the orders into their array form, or
// makes a long row's list, may fail at any allocation: the table is then as it was.
TEST(NodeColumns, AFailedOrderWriteLeavesTheTableAsItWas) {
  NodeColumns table;
  std::vector<Symbol> names;
  for (int i = 0; i < 20; ++i) names.push_back(Symbol("f" + std::to_string(i)));
  for (uint32_t r = 0; r < 100; ++r) table.add_row();
  table.set(99, names[0], Value::int64(0));
  table.set(99, names[1], Value::int64(1));
  // Row 70 holds sixteen names, f1 and f0 last: one more makes its order a list.
  for (int i = 15; i >= 0; --i) table.set(70, names[i], Value::int64(i));
  // Rows 0..61 keep their own order (f1, f0): with row 70's, one more row with one moves
  // the orders into their array.
  for (uint32_t r = 0; r < 62; ++r) {
    table.set(r, names[1], Value::int64(r));
    table.set(r, names[0], Value::int64(r));
  }
  auto expected = [&](const NodeColumns& t, uint32_t row) { return keys(t, row); };
  const std::vector<std::string> row63 = expected(table, 63);
  const std::vector<std::string> row70 = expected(table, 70);
  bool fired = true;
  for (int64_t n = 0; fired; ++n) {
    NodeColumns copy(table);
    util::fail_allocations_after(n);
    int done = 0;
    try {
      copy.set(63, names[1], Value::int64(1));
      copy.set(63, names[0], Value::int64(0));
      done = 1;
      copy.set(70, names[17], Value::int64(17));
      done = 2;
      NodeColumns::RowEdit edit;
      const std::vector<Symbol> edit_names = {names[19], names[3]};
      std::vector<Value> values = {Value::int64(19), Value::int64(3)};
      copy.ready_edit(
          70, edit_names, [&](size_t k) { return std::optional(values[k].kind()); }, true, edit);
      copy.apply_edit(70, edit, [&](size_t k) -> Value& { return values[k]; });
      done = 3;
    } catch (const std::bad_alloc&) {
    }
    fired = util::fail_allocations_after(-1);
    const std::vector<std::string> now63 = keys(copy, 63);
    const std::vector<std::string> now70 = keys(copy, 70);
    if (done >= 1) {
      EXPECT_EQ(now63, (std::vector<std::string>{"f1", "f0"})) << n;
    } else {
      // The first write may have gone in: f1 alone, in order.
      EXPECT_TRUE(now63 == row63 || now63 == std::vector<std::string>{"f1"}) << n;
    }
    std::vector<std::string> want70 = row70;
    if (done >= 2) want70.push_back("f17");
    if (done >= 3) want70 = {"f19", "f3"};
    EXPECT_EQ(now70, want70) << n;
    for (uint32_t r = 0; r < 62; ++r) {
      EXPECT_EQ(keys(copy, r), (std::vector<std::string>{"f1", "f0"})) << n;
    }
  }
}

}  // namespace
}  // namespace mavel::schema
