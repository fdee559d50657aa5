#include "graph/cypher/result/name_map.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "util/fail_alloc.h"

namespace mavel::cypher::result {
namespace {

std::vector<std::string> names_of(const SmallNameMap<std::string>& m) {
  std::vector<std::string> out;
  for (const auto& [name, value] : m) out.push_back(name);
  return out;
}

TEST(SmallNameMap, InsertAssignEraseAndFindKeepInsertionOrder) {
  SmallNameMap<std::string> m;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find("a"), m.end());
  EXPECT_TRUE(m.insert_or_assign(std::string("b"), "1").second);
  EXPECT_TRUE(m.try_emplace(std::string_view("a"), "2").second);
  EXPECT_TRUE(m.emplace("ab", "3").second);
  EXPECT_TRUE(m.try_emplace("", "empty").second);
  const std::string long_name = "a name longer than the in-place capacity";
  EXPECT_TRUE(m.insert_or_assign(long_name, "4").second);
  EXPECT_EQ(names_of(m), (std::vector<std::string>{"b", "a", "ab", "", long_name}));

  // A name already there keeps its place: try_emplace leaves the value, assignment sets it.
  EXPECT_FALSE(m.try_emplace("a", "9").second);
  EXPECT_EQ(m.at("a"), "2");
  auto [it, added] = m.insert_or_assign("a", "5");
  EXPECT_FALSE(added);
  EXPECT_EQ(it->second, "5");
  m["ab"] += "!";
  EXPECT_EQ(m.at("ab"), "3!");
  EXPECT_EQ(m.at(""), "empty");
  EXPECT_EQ(m.find(long_name)->second, "4");
  // Same length, same first byte, other bytes: not the same name.
  EXPECT_FALSE(m.contains("ac"));
  EXPECT_FALSE(m.contains("a name longer than the in-place capacitx"));
  EXPECT_THROW(m.at("zz"), std::out_of_range);

  EXPECT_EQ(m.erase("zz"), 0u);
  EXPECT_EQ(m.erase("a"), 1u);
  EXPECT_EQ(names_of(m), (std::vector<std::string>{"b", "ab", "", long_name}));
  EXPECT_EQ(m.at(long_name), "4");
  m.erase(m.find(""));
  EXPECT_EQ(names_of(m), (std::vector<std::string>{"b", "ab", long_name}));
  EXPECT_TRUE(m.try_emplace("a", "6").second);
  EXPECT_EQ(names_of(m), (std::vector<std::string>{"b", "ab", long_name, "a"}));

  const size_t capacity = m.capacity();
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.capacity(), capacity);  // a reused row keeps its block
}

TEST(SmallNameMap, CopiesAndMovesAreIndependentAndCompareByContent) {
  SmallNameMap<std::string> m = {{"x", "1"}, {"y", "2"}};
  SmallNameMap<std::string> copy = m;
  copy.insert_or_assign("x", "changed");
  EXPECT_EQ(m.at("x"), "1");
  EXPECT_NE(copy, m);
  SmallNameMap<std::string> other = {{"y", "2"}, {"x", "1"}};
  EXPECT_EQ(other, m);  // the same entries in another order
  copy = other;
  EXPECT_EQ(copy, m);
  SmallNameMap<std::string> moved = std::move(copy);
  EXPECT_EQ(moved, m);
  moved.swap(other);
  EXPECT_EQ(names_of(moved), (std::vector<std::string>{"y", "x"}));
}

// Every allocation an insertion or a copy makes may fail: each failure raises bad_alloc and
// leaves the map as it was, and the same call succeeds once allocations work again.
TEST(SmallNameMap, AFailedAllocationLeavesTheMapUnchanged) {
  const std::string long_name = "a name longer than the in-place capacity";
  const std::string long_value = "a value longer than the in-place capacity";
  int failed_insertions = 0;
  for (int after = 0; after < 8; ++after) {
    SmallNameMap<std::string> m = {{"a", "1"}, {"b", "2"}};  // full: the next entry grows it
    ASSERT_EQ(m.capacity(), 2u);
    util::fail_allocations_after(after);
    bool threw = false;
    try {
      m.try_emplace(long_name, long_value);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool injected = util::fail_allocations_after(-1);
    EXPECT_EQ(threw, injected) << after;
    if (threw) {
      ++failed_insertions;
      EXPECT_EQ(names_of(m), (std::vector<std::string>{"a", "b"})) << after;
      EXPECT_EQ(m.capacity(), 2u) << after;
    } else {
      EXPECT_EQ(m.at(long_name), long_value) << after;
    }

    SmallNameMap<std::string> target = {{"z", "9"}};
    util::fail_allocations_after(after);
    threw = false;
    try {
      target = m;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    util::fail_allocations_after(-1);
    if (threw) {
      EXPECT_EQ(names_of(target), (std::vector<std::string>{"z"})) << after;
    } else {
      EXPECT_EQ(target, m) << after;
    }
  }
  // The name, the value and the grown list: three allocations that can fail.
  EXPECT_EQ(failed_insertions, 3);
}

}  // namespace
}  // namespace mavel::cypher::result
