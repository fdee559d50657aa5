// The slot storage pieces: live bits searched by word, the reuse stack kept
// as runs, and slot arrays that move only live elements.

#include "graph/schema/slot_storage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "graph/schema/stable_graph.h"

namespace mavel::stable_graph {
namespace {

TEST(SlotStorage, LiveBitsSearchesMatchAScan) {
  std::mt19937 rng(3);
  for (size_t n : {0, 1, 63, 64, 65, 200, 1000}) {
    LiveBits bits;
    bits.grow_to(n);
    std::vector<bool> model(n);
    for (size_t i = 0; i < n; ++i) {
      if (rng() % 7 == 0) {
        bits.set(i);
        model[i] = true;
      }
    }
    for (size_t from = 0; from <= n; ++from) {
      size_t expect = from;
      while (expect < n && !model[expect]) ++expect;
      ASSERT_EQ(bits.next_set(from, n), expect) << n << " " << from;
      size_t bound = from;
      while (bound > 0 && !model[bound - 1]) --bound;
      ASSERT_EQ(bits.bound(from), bound) << n << " " << from;
    }
  }
}

TEST(SlotStorage, FreeRunsPopLastPushedFirst) {
  std::mt19937 rng(11);
  FreeRuns runs;
  std::vector<uint32_t> model;
  uint32_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    if (!model.empty() && rng() % 3 == 0) {
      ASSERT_EQ(runs.pop(), model.back());
      model.pop_back();
    } else {
      // Mostly ascending pushes (as a load makes), with some jumps back.
      uint32_t slot = rng() % 4 == 0 ? static_cast<uint32_t>(rng() % (next + 1)) : next++;
      runs.push(slot);
      model.push_back(slot);
    }
    ASSERT_EQ(runs.empty(), model.empty());
  }
}

TEST(SlotStorage, AscendingVacantSlotsTakeOneRun) {
  FreeRuns runs;
  for (uint32_t i = 0; i < 1000000; ++i) runs.push(i);
  EXPECT_LE(runs.bytes(), 64u);
  EXPECT_EQ(runs.pop(), 999999u);
}

// Growth, copies and moves of a graph whose slots own heap memory, with
// vacant slots in between: the sanitizer build checks that only live slots
// are constructed, moved and destroyed.
TEST(SlotStorage, GraphOfOwningSlotsSurvivesGrowthCopiesAndMoves) {
  using G = StableGraph<std::string, std::string>;
  G g;
  const std::string long_text(100, 'x');
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 0) {
      ASSERT_TRUE(g.push_vacant_node_slot().ok());
    } else {
      ASSERT_TRUE(g.push_node_slot(long_text + std::to_string(i)).ok());
    }
  }
  for (int i = 0; i < 3000; ++i) {
    if (i % 2 == 0) {
      ASSERT_TRUE(g.push_vacant_edge_slot().ok());
    } else {
      ASSERT_TRUE(g.push_edge_slot(1, 2, long_text + std::to_string(i)).ok());
    }
  }
  ASSERT_TRUE(g.remove_edge(1).has_value());
  G copy(g);
  G moved(std::move(g));
  EXPECT_EQ(g.node_slot_count(), 0u);
  ASSERT_EQ(*copy.node(299), long_text + "299");
  ASSERT_EQ(*moved.edge(2999), long_text + "2999");
  EXPECT_EQ(copy.edge(0), nullptr);
  EXPECT_EQ(*copy.add_edge(4, 5, "a"), 1u);  // the last slot vacated
  EXPECT_EQ(*copy.add_edge(4, 5, "b"), 2998u);
  EXPECT_EQ(*copy.add_node("n"), 297u);
  copy = moved;
  EXPECT_EQ(copy.edge_count(), 1499u);
  EXPECT_EQ(copy.edge_bound(), 3000u);
  copy.clear();
  EXPECT_EQ(copy.node_count(), 0u);
}

}  // namespace
}  // namespace mavel::stable_graph
