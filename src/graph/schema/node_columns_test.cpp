#include "graph/schema/node_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/schema/property_map.h"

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

}  // namespace
}  // namespace mavel::schema
