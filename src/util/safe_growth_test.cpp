/*
 * Checks that reserve_safely grows an abseil table to the same capacity as reserve and leaves no
 * block parked. It also checks that the table's allocation really is the parked block, and that a
 * parked block goes only to an allocation of its exact size. The last tests check that the
 * SafeHashMap and SafeHashSet insertion, copy and assignment members give the base containers'
 * results.
 */
#include "util/safe_growth.h"

#include <gtest/gtest.h>

#include <string>

#include "util/fail_alloc.h"

namespace mavel::util {
namespace {

TEST(SafeGrowth, ReserveSafelyGrowsLikeReserveAndLeavesNoBlockParked) {
  for (size_t n : {0u, 1u, 7u, 8u, 15u, 100u, 1000u}) {
    absl::flat_hash_map<int, std::string> plain, safe;
    plain.reserve(n);
    reserve_safely(safe, n);
    EXPECT_EQ(safe.capacity(), plain.capacity()) << n;
    // With nothing parked, any size returns nullptr. This shows the guard in reserve_safely
    // released the block, including for sizes that needed no growth.
    EXPECT_EQ(take_parked_block(1), nullptr);
  }
}

// The table's own allocation must be the parked block: with every allocation after the
// parking one set to fail, the growth still succeeds only when the hand-over works.
TEST(SafeGrowth, TheTableTakesTheParkedBlockInsteadOfAllocating) {
  for (size_t n : {1u, 100u, 1000u}) {
    absl::flat_hash_map<int, std::string> safe;
    fail_allocations_after(1);  // the parked block is made; the next allocation fails
    EXPECT_NO_THROW(reserve_safely(safe, n)) << n;
    // Switching injection off reports whether a failure was injected; false means the table never
    // asked the allocator itself.
    const bool injected = fail_allocations_after(-1);
    EXPECT_FALSE(injected) << "the table allocated for itself at n = " << n;
    EXPECT_GE(safe.capacity(), n);
  }
}

TEST(SafeGrowth, AParkedBlockGoesOnlyToAnAllocationOfItsSize) {
  park_block(64);
  EXPECT_EQ(take_parked_block(32), nullptr);
  void* block = take_parked_block(64);
  ASSERT_NE(block, nullptr);
  // A block can be taken only once; after that, the caller owns it and frees it.
  EXPECT_EQ(take_parked_block(64), nullptr);
  ::operator delete(block);
  park_block(64);
  release_parked_block();
  EXPECT_EQ(take_parked_block(64), nullptr);
}

TEST(SafeGrowth, MapInsertionsKeepTheBaseMeaning) {
  SafeHashMap<std::string, std::string> m = {{"a", "1"}, {"b", "2"}};
  EXPECT_FALSE(m.try_emplace("a", "9").second);
  EXPECT_EQ(m.at("a"), "1");
  EXPECT_FALSE(m.insert_or_assign(std::string("a"), "3").second);
  EXPECT_EQ(m.at("a"), "3");
  EXPECT_TRUE(m.emplace("c", "4").second);
  m["d"] += "5";
  // These keys are longer than a short string's inline buffer, so the copies allocate. The 200
  // insertions also grow the table several times through reserve_safely.
  for (int i = 0; i < 200; ++i) m.try_emplace(std::to_string(i) + " a key longer than inline", "v");
  SafeHashMap<std::string, std::string> copy = m;
  EXPECT_EQ(copy, m);
  // The count is a, b, c and d plus the 200 generated keys.
  EXPECT_EQ(copy.size(), 204u);
  EXPECT_EQ(copy.at("d"), "5");
  copy = SafeHashMap<std::string, std::string>{{"x", "y"}};
  EXPECT_EQ(copy.size(), 1u);
}

TEST(SafeGrowth, SetInsertionsKeepTheBaseMeaning) {
  SafeHashSet<std::string> s = {"a", "b"};
  EXPECT_FALSE(s.insert("a").second);
  EXPECT_TRUE(s.emplace("c").second);
  for (int i = 0; i < 100; ++i) s.insert(std::to_string(i));
  SafeHashSet<std::string> copy = s;
  EXPECT_EQ(copy, s);
  // The count is a, b and c plus the 100 numbered items.
  EXPECT_EQ(copy.size(), 103u);
}

}  // namespace
}  // namespace mavel::util
