#include "graph/schema/property_shape.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "graph/io_operations/io_operations.h"
#include "graph/schema/property_map.h"
#include "graph/schema/schema.h"

namespace mavel::property_map {
namespace {

// Names unique to this file, so other tests' shapes never interfere.
Symbol name(const std::string& s) { return Symbol("shape_test_" + s); }

PropertyMap map_of(const std::vector<std::string>& keys, int64_t base = 0) {
  PropertyMap m;
  for (size_t i = 0; i < keys.size(); ++i) m.set(name(keys[i]), Value::int64(base + i));
  return m;
}

// A map of `keys` once their list has a shape: a shape with many children
// extends only for a name asked for again, so the first maps of a new list
// may keep their own names.
PropertyMap shared(const std::vector<std::string>& keys, int64_t base = 0) {
  PropertyMap m = map_of(keys, base);
  for (size_t i = 0; i < keys.size() && m.shape() == nullptr; ++i) m = map_of(keys, base);
  EXPECT_NE(m.shape(), nullptr);
  return m;
}

std::vector<Symbol> keys_of(const PropertyMap& m) {
  std::vector<Symbol> out;
  for (size_t i = 0; i < m.size(); ++i) out.push_back(m.symbol_at(i));
  return out;
}

// A shaped map's names are its shape's names.
void expect_consistent(const PropertyMap& m) {
  const Shape* s = m.shape();
  if (s == nullptr) return;
  ASSERT_EQ(s->size(), m.size());
  for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(s->keys()[i], m.symbol_at(i));
}

TEST(PropertyShape, SameNamesInSameOrderShareOneShape) {
  PropertyMap a = shared({"a", "b", "c", "d"});
  PropertyMap b = map_of({"a", "b", "c", "d"}, 100);
  PropertyMap loaded;
  loaded.reserve(4);
  for (const char* k : {"a", "b", "c", "d"}) loaded.append_unchecked(name(k), Value::null());
  ASSERT_NE(a.shape(), nullptr);
  EXPECT_EQ(a.shape(), b.shape());
  EXPECT_EQ(a.shape(), loaded.shape());
  expect_consistent(a);
  EXPECT_EQ(a.heap_bytes(), 4 * sizeof(Value));  // the block holds values only
  // Another order is another shape, with equal entries all the same.
  PropertyMap c = shared({"b", "a", "c", "d"});
  EXPECT_NE(c.shape(), a.shape());
  c.set(name("a"), Value::int64(0));
  c.set(name("b"), Value::int64(1));
  EXPECT_EQ(a, c);
  // One-entry maps stay inline, without a shape or a block.
  PropertyMap one = map_of({"a"});
  EXPECT_EQ(one.shape(), nullptr);
  EXPECT_EQ(one.heap_bytes(), 0u);
}

TEST(PropertyShape, UpdatesAddsAndRemovalsLandOnTheSharedShape) {
  // A removal from the front moves a map onto a list under the root, which
  // has many children: ask for the lists first.
  const Shape* abcd = shared({"a", "b", "c", "d"}).shape();
  const Shape* acd = shared({"a", "c", "d"}).shape();
  const Shape* cd = shared({"c", "d"}).shape();
  PropertyMap a = shared({"a", "b", "c"});
  const Shape* abc = a.shape();
  a.set(name("b"), Value::string("an update keeps the shape and the position"));
  EXPECT_EQ(a.shape(), abc);
  a.set(name("d"), Value::int64(3));
  EXPECT_EQ(a.shape(), abcd);
  ASSERT_TRUE(a.erase(name("b")));
  EXPECT_EQ(a.shape(), acd);
  EXPECT_EQ(a.take(name("a")), std::optional<Value>(Value::int64(0)));
  EXPECT_EQ(a.shape(), cd);
  EXPECT_EQ(a.get(name("c"))->as_int64(), 2);
  EXPECT_EQ(a.get(name("d"))->as_int64(), 3);
  ASSERT_TRUE(a.erase(name("d")));
  EXPECT_EQ(a.size(), 1u);
  expect_consistent(a);
  ASSERT_TRUE(a.erase(name("c")));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.shape(), nullptr);
  EXPECT_EQ(a.heap_bytes(), 0u);
}

TEST(PropertyShape, CopiesShareAndDivergeWithoutTouchingTheSource) {
  PropertyMap src = shared({"a", "b", "c"});
  PropertyMap copy(src);
  PropertyMap assigned = map_of({"x"});
  assigned = src;
  EXPECT_EQ(copy.shape(), src.shape());
  EXPECT_EQ(assigned.shape(), src.shape());
  // The copy's names diverge from the shape it started with.
  copy.erase(name("b"));
  copy.set(name("e"), Value::int64(9));
  EXPECT_EQ(keys_of(copy), (std::vector<Symbol>{name("a"), name("c"), name("e")}));
  EXPECT_EQ(keys_of(src), (std::vector<Symbol>{name("a"), name("b"), name("c")}));
  EXPECT_EQ(src.get(name("b"))->as_int64(), 1);
  EXPECT_FALSE(src.contains(name("e")));
  EXPECT_NE(copy.shape(), src.shape());
  expect_consistent(copy);
  EXPECT_EQ(shared({"a", "c", "e"}).shape(), copy.shape());
  PropertyMap moved(std::move(assigned));
  EXPECT_EQ(moved.shape(), src.shape());
  EXPECT_EQ(moved, src);
}

// Lists longer than a shape may hold keep their names in the map's own block
// and behave like any other map.
TEST(PropertyShape, WideMapsKeepTheirOwnNames) {
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < Shape::kMaxShapeKeys + 5; ++i) keys.push_back("w" + std::to_string(i));
  PropertyMap wide = map_of(keys);
  EXPECT_EQ(wide.shape(), nullptr);
  EXPECT_EQ(wide.size(), keys.size());
  EXPECT_GT(wide.heap_bytes(), wide.size() * sizeof(Value));
  PropertyMap reserved;
  reserved.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    reserved.append_unchecked(name(keys[i]), Value::int64(i));
  EXPECT_EQ(reserved.shape(), nullptr);
  EXPECT_EQ(reserved, wide);
  PropertyMap copy(wide);
  ASSERT_TRUE(copy.erase(name("w3")));
  EXPECT_EQ(copy.symbol_at(3), name("w4"));
  EXPECT_EQ(wide.symbol_at(3), name("w3"));
  EXPECT_EQ(copy.get(name("w200"))->as_int64(), 200);
  // A shaped map that outgrows the limit moves its names into its block.
  keys.resize(Shape::kMaxShapeKeys);
  PropertyMap full = shared(keys);
  ASSERT_NE(full.shape(), nullptr);
  full.set(name("one_more"), Value::int64(-1));
  EXPECT_EQ(full.shape(), nullptr);
  EXPECT_EQ(full.size(), keys.size() + 1);
  EXPECT_EQ(full.key_at(0), name("w0").view());
  EXPECT_EQ(full.get(name("one_more"))->as_int64(), -1);
}

// Random operations on several maps: the entries match a reference, and any
// two maps holding the same names in the same order hold the same shape.
TEST(PropertyShape, RandomOperationsKeepEqualListsOnOneShape) {
  std::mt19937 rng(11);
  constexpr int kMaps = 6;
  std::vector<PropertyMap> maps(kMaps);
  std::vector<std::vector<std::pair<Symbol, int64_t>>> ref(kMaps);
  size_t shaped = 0;
  for (int step = 0; step < 4000; ++step) {
    const int m = static_cast<int>(rng() % kMaps);
    const Symbol key = name("r" + std::to_string(rng() % 7));
    auto& r = ref[m];
    auto it = std::find_if(r.begin(), r.end(), [&](auto& e) { return e.first == key; });
    switch (rng() % 4) {
      case 0:
        EXPECT_EQ(maps[m].erase(key), it != r.end());
        if (it != r.end()) r.erase(it);
        break;
      case 1: {
        const int other = static_cast<int>(rng() % kMaps);
        maps[m] = maps[other];
        r = ref[other];
        break;
      }
      default: {
        const int64_t v = rng() % 100;
        maps[m].set(key, Value::int64(v));
        if (it != r.end()) {
          it->second = v;
        } else {
          r.emplace_back(key, v);
        }
      }
    }
    for (int i = 0; i < kMaps; ++i) {
      ASSERT_EQ(maps[i].size(), ref[i].size());
      for (size_t j = 0; j < ref[i].size(); ++j) {
        ASSERT_EQ(maps[i].symbol_at(j), ref[i][j].first);
        ASSERT_EQ(maps[i].value_at(j).as_int64(), ref[i][j].second);
      }
      expect_consistent(maps[i]);
      shaped += maps[i].shape() != nullptr;
      for (int k = 0; k < i; ++k) {
        if (maps[i].shape() != nullptr && maps[k].shape() != nullptr &&
            keys_of(maps[i]) == keys_of(maps[k])) {
          ASSERT_EQ(maps[i].shape(), maps[k].shape()) << "step " << step;
        }
      }
    }
  }
  EXPECT_GT(shaped, size_t{4000} * kMaps / 2);
}

// Node properties live in per-type columns; a graph file load gives every node its
// properties back in its own order, whichever of the loader's paths read it.
TEST(PropertyShape, NodePropertiesSurviveAGraphFileLoad) {
  schema::DirGraph g;
  for (int64_t i = 0; i < 50; ++i) {
    PropertyMap props;
    for (const char* k : {"x", "y", "rank"}) props.set(name(k), Value::int64(i));
    // A longer list takes the loader's other path.
    for (int j = 0; j < (i % 2 == 0 ? 0 : 20); ++j) {
      props.set(name("long" + std::to_string(j)), Value::int64(j));
    }
    ASSERT_TRUE(
        g.add_node(schema::NewNode(Value::int64(i), Value::string("t"), "N", std::move(props)))
            .ok());
  }
  auto bytes = io_operations::encode_file(g);
  ASSERT_TRUE(bytes.ok());
  auto back = io_operations::decode_file(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().message;
  for (uint32_t i = 0; i < 50; ++i) {
    PropertyMap loaded = back->props(*back->node(i)).to_map();
    PropertyMap saved = g.props(*g.node(i)).to_map();
    ASSERT_EQ(loaded.size(), i % 2 == 0 ? 3u : 23u);
    EXPECT_EQ(loaded, saved);
    for (size_t k = 0; k < loaded.size(); ++k) EXPECT_EQ(loaded.key_at(k), saved.key_at(k));
  }
}

// Threads that build maps at once agree on one shape per name list.
TEST(PropertyShape, ConcurrentBuildersAgreeOnShapes) {
  constexpr int kThreads = 4;
  constexpr int kLists = 40;
  std::vector<std::vector<const Shape*>> seen(kThreads, std::vector<const Shape*>(kLists));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int round = 0; round < 50; ++round) {
        for (int l = 0; l < kLists; ++l) {
          // Lists share prefixes, so threads race to add siblings to one parent.
          PropertyMap m;
          m.set(name("c_root"), Value::int64(t));
          m.set(name("c_" + std::to_string(l % 5)), Value::int64(l));
          m.set(name("c_leaf" + std::to_string(l)), Value::int64(round));
          // A list's first maps may keep their own names; once shaped, a
          // list stays on one shape.
          const Shape* s = m.shape();
          if (seen[t][l] != nullptr && s != seen[t][l]) std::abort();
          seen[t][l] = s;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int l = 0; l < kLists; ++l) {
    ASSERT_NE(seen[0][l], nullptr);
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][l], seen[0][l]);
    EXPECT_EQ(seen[0][l]->keys()[2], name("c_leaf" + std::to_string(l)));
  }
}

// A name of its own on every map never reaches the table; a list that
// repeats gets its shape all the same.
TEST(PropertyShape, NamesSeenOnceAddNoShapes) {
  PropertyMap common = shared({"once_a", "once_b"});
  const size_t before = Shape::shape_count();
  for (int i = 0; i < 1000; ++i) {
    PropertyMap m = map_of({"once_a", "once_" + std::to_string(i), "once_b"});
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(m.symbol_at(1), name("once_" + std::to_string(i)));
    EXPECT_EQ(m.get(name("once_b"))->as_int64(), 2);
  }
  EXPECT_LE(Shape::shape_count(), before + Shape::kFreeChildren * 2);
  (void)map_of({"once_a", "repeated", "once_b"});
  PropertyMap again = map_of({"once_a", "repeated"});
  ASSERT_NE(again.shape(), nullptr);
  EXPECT_EQ(again.shape()->parent(), common.shape()->parent());
}

// A full table stops handing out shapes; maps then keep their own names and
// behave the same. Run in a child process: the table is process-wide.
TEST(PropertyShapeDeathTest, AFullTableFallsBackToOwnNames) {
  EXPECT_EXIT(
      {
        PropertyMap first = shared({"f", "g"});
        size_t i = 0;
        while (Shape::shape_count() < Shape::kMaxShapes) {
          // Twice each: past its first children, a shape extends only for a
          // name asked for again.
          const std::string fill = "fill" + std::to_string(i++);
          (void)map_of({"f", fill});
          if (map_of({"f", fill}).shape() == nullptr) break;
        }
        bool ok = Shape::shape_count() <= Shape::kMaxShapes &&
                  Shape::key_slot_count() <= Shape::kMaxKeySlots;
        PropertyMap late = map_of({"f", "late", "h"});
        ok = ok && late.shape() == nullptr && late.symbol_at(1) == name("late");
        // Known lists still share; a shaped map that needs a new list diverges.
        PropertyMap again = map_of({"f", "g"});
        ok = ok && again.shape() == first.shape() && again.shape() != nullptr;
        again.set(name("brand_new"), Value::int64(5));
        ok = ok && again.shape() == nullptr && again.size() == 3 &&
             again.get(name("brand_new"))->as_int64() == 5 && again.symbol_at(1) == name("g");
        again.erase(name("f"));
        ok = ok && again.symbol_at(0) == name("g") && again.size() == 2;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mavel::property_map
