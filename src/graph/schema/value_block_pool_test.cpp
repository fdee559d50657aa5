#include "graph/schema/value_block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace mavel::property_map {
namespace {

struct Held {
  unsigned char* p;
  size_t bytes;
  unsigned char fill;
};

void check_and_free(const Held& h) {
  for (size_t i = 0; i < h.bytes; ++i) ASSERT_EQ(h.p[i], h.fill) << "block overwritten";
  free_value_block(h.p, h.bytes);
}

// Random sizes, random frees: every block keeps its bytes until freed (no two
// live blocks overlap), is 16-byte aligned, and all arenas but one go back
// once everything is freed.
TEST(ValueBlockPool, BlocksNeverOverlapAndArenasGoBack) {
  const size_t arenas_before = value_block_arena_count();
  std::mt19937 rng(3);
  std::vector<Held> live;
  for (int step = 0; step < 200000; ++step) {
    if (!live.empty() && rng() % 5 < 2) {
      const size_t k = rng() % live.size();
      check_and_free(live[k]);
      live[k] = live.back();
      live.pop_back();
      continue;
    }
    // Mostly pooled sizes, some just past the limit.
    const size_t bytes = 1 + rng() % (kMaxPooledBytes + 40);
    auto* p = static_cast<unsigned char*>(allocate_value_block(bytes));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    const auto fill = static_cast<unsigned char>(step);
    std::memset(p, fill, bytes);
    live.push_back({p, bytes, fill});
  }
  EXPECT_GT(value_block_arena_count(), arenas_before);
  // Free in address order; the pool then keeps at most one empty arena.
  std::sort(live.begin(), live.end(), [](const Held& a, const Held& b) { return a.p < b.p; });
  for (const Held& h : live) check_and_free(h);
  EXPECT_LE(value_block_arena_count(), arenas_before + 1);
}

// Past its first small arenas the pool takes large ones (with the huge-page hint): their
// blocks are as distinct and as aligned, and they go back as well.
TEST(ValueBlockPool, LargeArenasHandOutAndGoBack) {
  const size_t arenas_before = value_block_arena_count();
  std::vector<Held> live;
  // 24 MiB of 256-byte blocks: the small arenas and at least two large ones.
  for (size_t i = 0; i < (size_t{24} << 20) / 256; ++i) {
    auto* p = static_cast<unsigned char*>(allocate_value_block(256));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    const auto fill = static_cast<unsigned char>(i * 7);
    std::memset(p, fill, 256);
    live.push_back({p, 256, fill});
  }
  EXPECT_GE(value_block_arena_count(), arenas_before + 10);
  std::mt19937 rng(5);
  std::shuffle(live.begin(), live.end(), rng);
  for (const Held& h : live) check_and_free(h);
  EXPECT_LE(value_block_arena_count(), arenas_before + 1);
}

TEST(ValueBlockPool, ConcurrentCallersGetDistinctBlocks) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<Held> mine;
      for (int i = 0; i < 20000; ++i) {
        const size_t bytes = 16 * (1 + (i + t) % 8);
        auto* p = static_cast<unsigned char*>(allocate_value_block(bytes));
        std::memset(p, t + 1, bytes);
        mine.push_back({p, bytes, static_cast<unsigned char>(t + 1)});
        if (i % 3 == 0) {
          const Held h = mine[mine.size() / 2];
          mine.erase(mine.begin() + static_cast<ptrdiff_t>(mine.size() / 2));
          for (size_t k = 0; k < h.bytes; ++k) failures[t] += h.p[k] != h.fill;
          free_value_block(h.p, h.bytes);
        }
      }
      for (const Held& h : mine) {
        for (size_t k = 0; k < h.bytes; ++k) failures[t] += h.p[k] != h.fill;
        free_value_block(h.p, h.bytes);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// A batch (nested, spanning many hand-backs of the lock) on one thread while
// other threads allocate and free: blocks stay distinct and intact.
TEST(ValueBlockPool, BatchesKeepBlocksDistinctAgainstOtherThreads) {
  std::vector<int> failures(3, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<Held> mine;
      auto run = [&] {
        for (int i = 0; i < 3 * static_cast<int>(ValueBlockBatch::kBatchCalls); ++i) {
          const size_t bytes = 16 * (1 + (i + t) % 4);
          auto* p = static_cast<unsigned char*>(allocate_value_block(bytes));
          std::memset(p, t + 1, bytes);
          mine.push_back({p, bytes, static_cast<unsigned char>(t + 1)});
        }
      };
      if (t == 0) {
        ValueBlockBatch outer;
        ValueBlockBatch inner;
        run();
        EXPECT_GT(value_block_arena_count(), 0u);
      } else {
        run();
      }
      for (const Held& h : mine) {
        for (size_t k = 0; k < h.bytes; ++k) failures[t] += h.p[k] != h.fill;
        free_value_block(h.p, h.bytes);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// Inside a pause another thread allocates at once, though the batch has made few calls; the
// hold comes back when the pause ends (the batch still allocates on its own).
TEST(ValueBlockPool, PauseLetsOtherThreadsInDuringABatch) {
  ValueBlockBatch batch;
  void* mine = allocate_value_block(32);
  {
    ValueBlockBatch::Pause pause;
    std::thread other([] { free_value_block(allocate_value_block(48), 48); });
    other.join();  // would wait for the batch's stretch to end without the pause
  }
  void* again = allocate_value_block(32);
  EXPECT_NE(mine, again);
  free_value_block(again, 32);
  free_value_block(mine, 32);
}

}  // namespace
}  // namespace mavel::property_map
