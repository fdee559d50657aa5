// The remembered key position of a property walk must never change an
// answer: nodes with the key elsewhere, without it or without properties must all
// read as a PropertyMap given the same writes reads them.

#include "graph/filtering_methods/property_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace mavel::filtering_methods {
namespace {

using property_map::PropertyMap;
using values::Value;

TEST(PropertyCursor, AnswersAsTheMapDoesWhateverTheKeyOrder) {
  const std::vector<std::string> names = {"k", "a", "b", "c", "d"};
  std::mt19937 rng(11);
  std::vector<PropertyMap> maps;
  maps.emplace_back();  // empty
  for (int i = 0; i < 400; ++i) {
    // Runs of maps with the same layout, as loads leave them, broken by
    // maps whose keys are shuffled, cut short (one entry stays inline) or lack "k".
    std::vector<std::string> keys = names;
    if (i % 7 == 3) std::shuffle(keys.begin(), keys.end(), rng);
    if (i % 11 == 5) keys.resize(1 + rng() % 2);
    if (i % 13 == 8) keys.erase(std::find(keys.begin(), keys.end(), "k"));
    PropertyMap m;
    for (size_t j = 0; j < keys.size(); ++j)
      m.set(keys[j], Value::int64(static_cast<int64_t>(i * 10 + j)));
    if (i % 17 == 9 && m.size() > 1) m.erase(m.key_at(0));  // a removal shifts the others
    maps.push_back(std::move(m));
  }
  // The same writes into one type's columns, a row per map.
  schema::NodeColumns table;
  for (const PropertyMap& m : maps) {
    uint32_t row = table.add_row();
    for (size_t j = 0; j < m.size(); ++j) table.set(row, m.symbol_at(j), m.value_at(j));
  }
  PropertyCursor cursor(interner::Symbol("k"));
  for (uint32_t i = 0; i < maps.size(); ++i) {
    const Value* expected = maps[i].get("k");
    schema::PropRef got = cursor.find(schema::NodeProps(&table, i));
    ASSERT_EQ(static_cast<bool>(got), expected != nullptr) << "map " << i;
    if (expected != nullptr) {
      EXPECT_EQ(*got, *expected) << "map " << i;
    }
  }
  // A key no node has.
  PropertyCursor none(interner::Symbol("zz-no-map-has-it"));
  for (uint32_t i = 0; i < maps.size(); ++i) EXPECT_FALSE(none.find(schema::NodeProps(&table, i)));
}

}  // namespace
}  // namespace mavel::filtering_methods
