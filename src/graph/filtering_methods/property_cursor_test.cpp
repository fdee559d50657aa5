// The remembered key position of a property walk must never change an
// answer: maps with the key elsewhere, without it, empty or inline must all
// read as PropertyMap::get reads them.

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
  PropertyCursor cursor(interner::Symbol("k"));
  for (size_t i = 0; i < maps.size(); ++i) {
    const Value* expected = maps[i].get("k");
    const Value* got = cursor.find(schema::NodeProps(maps[i])).get();
    EXPECT_EQ(got, expected) << "map " << i;
  }
  // A key no map has.
  PropertyCursor none(interner::Symbol("zz-no-map-has-it"));
  for (const PropertyMap& m : maps) EXPECT_FALSE(none.find(schema::NodeProps(m)));
}

}  // namespace
}  // namespace mavel::filtering_methods
