// Tests of the guarded stable merge sort: exact against std::stable_sort on
// strict weak orders, and safe (a permutation, no stray reads) on comparators
// that contradict themselves.

#include "util/merge_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace mavel::util {
namespace {

using Item = std::pair<int, int>;  // (key, original position)

// Each item keeps its original index as its second field, so a test can check both stability
// (equal keys stay in index order) and that nothing was lost.
std::vector<Item> random_items(std::mt19937& rng, size_t n, int key_range) {
  std::uniform_int_distribution<int> key(0, key_range - 1);
  std::vector<Item> items(n);
  for (size_t i = 0; i < n; ++i) items[i] = {key(rng), static_cast<int>(i)};
  return items;
}

TEST(StableMergeSort, MatchesStdStableSortOnStrictWeakOrders) {
  std::mt19937 rng(7);
  const auto by_key = [](const Item& a, const Item& b) { return a.first < b.first; };
  // Sizes 23 to 25 and 47 to 49 sit at the edges of a 24-item insertion run and of the first merge
  // pass; key ranges of 1 and 3 force many ties, and 1000000 gives mostly distinct keys.
  for (size_t n : {0, 1, 2, 3, 23, 24, 25, 47, 48, 49, 100, 1000, 5000}) {
    for (int key_range : {1, 3, 1000000}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " keys=" << key_range);
      std::vector<Item> items = random_items(rng, n, key_range);
      std::vector<Item> expected = items;
      std::stable_sort(expected.begin(), expected.end(), by_key);
      stable_merge_sort(items, by_key);
      EXPECT_EQ(items, expected);
    }
  }
  // Presorted and reversed runs take the copy-through and the full merge.
  std::vector<Item> rising = random_items(rng, 3000, 50);
  // Already sorted input makes every pass take the copy-through branch.
  std::stable_sort(rising.begin(), rising.end(), by_key);
  std::vector<Item> copy = rising;
  stable_merge_sort(copy, by_key);
  EXPECT_EQ(copy, rising);
  // Reversed, every pair of runs is out of order, so each pass merges; std::stable_sort on the
  // same reversed data fixes the expected order of ties.
  std::reverse(copy.begin(), copy.end());
  stable_merge_sort(copy, by_key);
  std::vector<Item> expected = rising;
  std::reverse(expected.begin(), expected.end());
  std::stable_sort(expected.begin(), expected.end(), by_key);
  EXPECT_EQ(copy, expected);
}

TEST(StableMergeSort, InconsistentComparatorsGiveAPermutation) {
  std::mt19937 rng(11);
  for (size_t n : {2, 24, 25, 1000, 4097}) {
    std::vector<Item> items = random_items(rng, n, 10);
    std::vector<Item> before = items;
    std::mt19937 coin(static_cast<unsigned>(n));
    // A coin-flip comparator contradicts itself, and one that always answers true puts every pair
    // both ways, so no order is expected, only a permutation.
    stable_merge_sort(items, [&](const Item&, const Item&) { return (coin() & 1) != 0; });
    stable_merge_sort(before, [](const Item&, const Item&) { return true; });
    for (std::vector<Item>* v : {&items, &before}) {
      // Sorting by original index and finding exactly 0..n-1 shows that no item was lost or
      // duplicated.
      std::sort(v->begin(), v->end(),
                [](const Item& a, const Item& b) { return a.second < b.second; });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ((*v)[i].second, static_cast<int>(i));
    }
  }
}

}  // namespace
}  // namespace mavel::util
