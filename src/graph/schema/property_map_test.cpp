/*
 * Checks PropertyMap through its public calls: order kept across set, take and erase; one entry
 * held inline with no heap bytes; copies and moves that leave the source untouched or empty;
 * equality that ignores order; and hinted writes that end as plain set() does. Two tests run
 * seeded random operations against a vector of name/value pairs kept in insertion order. Another
 * writes thousands of names while counting key comparisons, so that work per write stays bounded.
 */
#include "graph/schema/property_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "graph/schema/interner.h"

namespace mavel::property_map {
namespace {

// Collects the names in iteration order, so order checks compare against a plain vector of
// strings.
std::vector<std::string> keys_of(const PropertyMap& m) {
  std::vector<std::string> out;
  for (auto [key, value] : m) out.emplace_back(key);
  return out;
}

TEST(Interner, EqualTextsShareOneSymbol) {
  Symbol a("interner_test_name");
  Symbol b(std::string("interner_test_") + "name");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.view(), "interner_test_name");
  EXPECT_EQ(a, std::string_view("interner_test_name"));
  EXPECT_NE(a, Symbol("interner_test_other"));
  EXPECT_EQ(Symbol().view(), "");
  EXPECT_TRUE(Symbol("").empty());
  EXPECT_FALSE(Symbol::find("interner_never_interned_xyz").has_value());
  // Taking the count before and after a failed find shows that find does not intern the text it
  // looks up.
  size_t before = interner::interned_count();
  (void)Symbol::find("interner_never_interned_xyz");
  EXPECT_EQ(interner::interned_count(), before);
  EXPECT_EQ(*Symbol::find("interner_test_name"), a);
  // Texts with embedded zero bytes are distinct names.
  EXPECT_NE(Symbol(std::string_view("a\0b", 3)), Symbol("a"));
}

TEST(PropertyMap, KeepsInsertionOrderAcrossSetAndErase) {
  PropertyMap m;
  EXPECT_TRUE(m.empty());
  m.set("b", Value::int64(1));
  m.set("a", Value::string("x"));
  m.set("c", Value::float64(2.5));
  // Rewriting "a" with a long text keeps its second position, as the keys_of check below shows.
  m.set("a", Value::string("a much longer text than fits inline"));
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(m.get("a")->as_string(), "a much longer text than fits inline");
  EXPECT_EQ(m.get("zzz"), nullptr);
  // take returns the removed value; a second take of the same name then finds nothing.
  EXPECT_EQ(m.take("b"), std::optional<Value>(Value::int64(1)));
  EXPECT_FALSE(m.take("b").has_value());
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"a", "c"}));
  // A name removed and set again is appended at the end, not put back in its old place.
  m.set("b", Value::null());
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_TRUE(m.get("b")->is_null());
  EXPECT_FALSE(m.set_if_absent(Symbol("a"), Value::int64(0)));
  EXPECT_TRUE(m.set_if_absent(Symbol("d"), Value::int64(0)));
  EXPECT_EQ(m.size(), 4u);
}

TEST(PropertyMap, SingleEntryStaysInlineAndGrowsToHeap) {
  PropertyMap m;
  m.set("w", Value::float64(1.5));
  // One entry lives inline, so heap_bytes is zero; the second set moves both entries into a heap
  // block.
  EXPECT_EQ(m.heap_bytes(), 0u);
  m.set("v", Value::int64(2));
  EXPECT_GT(m.heap_bytes(), 0u);
  EXPECT_TRUE(m.erase("w"));
  EXPECT_TRUE(m.erase("v"));
  EXPECT_TRUE(m.empty());
  // Erasing down to no entries releases the block, so heap_bytes is zero again.
  EXPECT_EQ(m.heap_bytes(), 0u);
  m.reserve(3);
  m.set("only", Value::int64(7));
  EXPECT_EQ(m.get("only")->as_int64(), 7);
}

TEST(PropertyMap, CopiesAreIndependent) {
  // Sizes 0, 1, 2 and 9 cover the empty, the inline and the heap cases.
  for (int n : {0, 1, 2, 9}) {
    PropertyMap m;
    for (int i = 0; i < n; ++i) {
      m.set("k" + std::to_string(i), Value::string(std::string(20, static_cast<char>('a' + i))));
    }
    PropertyMap copy(m);
    PropertyMap assigned;
    assigned.set("x", Value::int64(1));
    // assigned already holds an entry of its own, so assignment must replace it rather than merge.
    assigned = m;
    EXPECT_EQ(copy, m);
    EXPECT_EQ(assigned, m);
    m.set("k0", Value::int64(99));
    m.set("extra", Value::int64(1));
    if (n > 0) {
      EXPECT_EQ(copy.get("k0")->as_string(), std::string(20, 'a'));
    }
    EXPECT_FALSE(copy.contains("extra"));
    PropertyMap moved(std::move(copy));
    EXPECT_EQ(moved.size(), static_cast<size_t>(n));
    // A moved-from map is left with no entries by move_from.
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  }
}

TEST(PropertyMap, EqualityIgnoresOrder) {
  PropertyMap a, b;
  a.set("x", Value::int64(1));
  a.set("y", Value::int64(2));
  b.set("y", Value::int64(2));
  b.set("x", Value::int64(1));
  EXPECT_EQ(a, b);
  b.set("x", Value::float64(1.0));
  EXPECT_NE(a, b);
}

// Maps of assorted shapes (some holding the name, some not, some keeping their own names,
// a single inline entry, none) written under one name with one hint, in an order that
// returns to shapes already seen: each ends as a plain set() leaves it.
TEST(PropertyMap, HintedWritesMatchPlainSets) {
  const Symbol name("target");
  std::vector<PropertyMap> maps;
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    PropertyMap m;
    // Kind 0 is empty, 1 holds a single inline entry, 2 holds a and b, 3 holds a, b and target, 4
    // holds a, b and c, and 5 holds a, b, target and c after adding and erasing a name unique to
    // that map.
    const int kind = static_cast<int>(rng() % 6);
    if (kind >= 1) m.set("a", Value::int64(i));
    if (kind >= 2) m.set("b", Value::float64(i * 0.5));
    if (kind == 3 || kind == 5) m.set(name, Value::string("old"));
    if (kind >= 4) m.set("c", Value::boolean(true));
    if (kind == 5) {
      // A name only this map has, then removed again: a shape of its own.
      m.set("only_" + std::to_string(i), Value::int64(1));
      m.erase("only_" + std::to_string(i));
    }
    maps.push_back(std::move(m));
  }
  // plain is copied before any write, so both vectors start with equal maps.
  std::vector<PropertyMap> plain = maps;
  PropertyMap::SetHint hint;
  for (size_t i = 0; i < maps.size(); ++i) {
    // One hint is carried across all 400 maps, so a hint left behind by another shape must not
    // misplace the name.
    maps[i].set(name, Value::int64(static_cast<int64_t>(i)), hint);
    plain[i].set(name, Value::int64(static_cast<int64_t>(i)));
    // Names are compared as well, because operator== ignores order and would miss a wrong
    // position.
    ASSERT_EQ(keys_of(maps[i]), keys_of(plain[i])) << i;
    ASSERT_EQ(maps[i], plain[i]) << i;
  }
}

void random_operations_match_a_reference_list(uint32_t names);

TEST(PropertyMap, RandomOperationsMatchAReferenceList) {
  // 12 names stay in scanned maps; 300 pass the size where a map finds its
  // names through a position table.
  for (uint32_t names : {12u, 300u}) {
    random_operations_match_a_reference_list(names);
  }
}

TEST(PropertyMap, ManyNewNamesCostLinearWork) {
  // Writing n new names and reading them back compares a bounded number of
  // names per operation, at both sizes (a scan per write would be n^2 / 2).
  for (int n : {2000, 8000}) {
    PropertyMap m;
    const uint64_t before = key_comparisons_for_testing();
    for (int i = 0; i < n; ++i) m.set("wide_" + std::to_string(i), Value::int64(i));
    for (int i = 0; i < n; ++i) m.set("wide_" + std::to_string(i), Value::int64(-i));
    for (int i = 0; i < n; ++i) ASSERT_EQ(m.get("wide_" + std::to_string(i))->as_int64(), -i);
    // For n = 2000 there are 6000 operations and the bound is 16000 comparisons, while a scan on
    // every write would take about 2,000,000.
    EXPECT_LT(key_comparisons_for_testing() - before, uint64_t(8) * n) << n;
    ASSERT_EQ(m.size(), size_t(n));
    EXPECT_EQ(m.key_at(n - 1), "wide_" + std::to_string(n - 1));
    // Removal keeps the order and the lookups right.
    EXPECT_TRUE(m.erase("wide_0"));
    EXPECT_EQ(m.key_at(0), "wide_1");
    EXPECT_EQ(m.get("wide_0"), nullptr);
    // The last name was rewritten to -(n - 1), which equals 1 - n.
    EXPECT_EQ(m.get(std::string("wide_") + std::to_string(n - 1))->as_int64(), 1 - n);
    PropertyMap copy = m;
    EXPECT_EQ(copy, m);
    EXPECT_EQ(copy.get("wide_5")->as_int64(), -5);
  }
}

void random_operations_match_a_reference_list(uint32_t names) {
  std::mt19937 rng(7);
  PropertyMap m;
  std::vector<std::pair<std::string, int64_t>> ref;
  for (int step = 0; step < 3000; ++step) {
    std::string key = "p" + std::to_string(rng() % names);
    // ref is searched before the operation, so `it` tells whether the name is already present.
    auto it = std::find_if(ref.begin(), ref.end(), [&](auto& e) { return e.first == key; });
    // About one step in three erases; the others set a value between 0 and 99.
    if (rng() % 3 == 0) {
      bool had = it != ref.end();
      EXPECT_EQ(m.erase(key), had);
      if (had) ref.erase(it);
    } else {
      int64_t v = rng() % 100;
      m.set(key, Value::int64(v));
      // Overwriting keeps the entry at its place in ref, which matches what set does.
      if (it != ref.end()) {
        it->second = v;
      } else {
        ref.emplace_back(key, v);
      }
    }
    // Every position, value and lookup is checked after each step, so an order error shows up at
    // the step that caused it.
    ASSERT_EQ(m.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
      ASSERT_EQ(m.key_at(i), ref[i].first);
      ASSERT_EQ(m.value_at(i).as_int64(), ref[i].second);
      ASSERT_EQ(m.get(ref[i].first)->as_int64(), ref[i].second);
    }
  }
}

}  // namespace
}  // namespace mavel::property_map
