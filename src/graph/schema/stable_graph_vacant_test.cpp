// Vacant slots of the graph container: the order in which they are reused,
// checked against a plain model of last vacated, first refilled.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "graph/schema/stable_graph.h"

namespace mavel::stable_graph {
namespace {

using G = StableGraph<std::string, std::string>;

// One live node at 0, then 1000 vacant edge slots, then a live edge at slot 1000. Because the
// pushes stack the vacant slots in index order, 999 is refilled first and then 998.
TEST(StableGraphVacant, LoadedVacantSlotsAreRefilledHighestFirst) {
  G g;
  ASSERT_TRUE(g.push_node_slot("a").ok());
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(g.push_vacant_edge_slot().ok());
  ASSERT_TRUE(g.push_edge_slot(0, 0, "last").ok());
  EXPECT_EQ(g.edge_count(), 1u);
  EXPECT_EQ(*g.add_edge(0, 0, "x"), 999u);
  EXPECT_EQ(*g.add_edge(0, 0, "y"), 998u);
  EXPECT_EQ(g.edge(5), nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(g.push_vacant_node_slot().ok());
  // Node slots 1–100 are vacant, so the highest, 100, is refilled first.
  EXPECT_EQ(*g.add_node("n"), 100u);
  EXPECT_EQ(*g.add_node("m"), 99u);
}

// Random adds and removals of nodes and edges, with vacant slots pushed first
// as a load does, against a model of the reuse stacks.
TEST(StableGraphVacant, ReuseOrderMatchesTheModel) {
  // Fixed seed, so every one of the 20 rounds is reproducible.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    G g;
    std::vector<uint32_t> free_nodes, free_edges;
    std::vector<uint32_t> live_nodes, live_edges;
    const int slots = 200;
    // Load phase: about a third of the slots are live and the rest are vacant, pushed onto the
    // model stack in index order.
    for (int i = 0; i < slots; ++i) {
      if (rng() % 3 == 0) {
        live_nodes.push_back(*g.push_node_slot("n"));
      } else {
        free_nodes.push_back(*g.push_vacant_node_slot());
      }
    }
    // Guarantees a live node, since edges pick endpoints from live_nodes.
    if (live_nodes.empty()) live_nodes.push_back(*g.add_node("n"));
    for (int i = 0; i < slots * 4; ++i) {
      if (rng() % 4 == 0) {
        free_edges.push_back(*g.push_vacant_edge_slot());
      } else {
        const uint32_t a = live_nodes[rng() % live_nodes.size()];
        const uint32_t b = live_nodes[rng() % live_nodes.size()];
        live_edges.push_back(*g.push_edge_slot(a, b, "e"));
      }
    }
    for (int step = 0; step < 2000; ++step) {
      switch (rng() % 4) {
        case 0: {
          // With the stack empty, the new slot's index equals the current slot count.
          const uint32_t expect = free_nodes.empty() ? g.node_slot_count() : free_nodes.back();
          if (!free_nodes.empty()) free_nodes.pop_back();
          ASSERT_EQ(*g.add_node("n"), expect);
          live_nodes.push_back(expect);
          break;
        }
        case 1: {
          const uint32_t a = live_nodes[rng() % live_nodes.size()];
          const uint32_t b = live_nodes[rng() % live_nodes.size()];
          const uint32_t expect = free_edges.empty() ? g.edge_slot_count() : free_edges.back();
          if (!free_edges.empty()) free_edges.pop_back();
          ASSERT_EQ(*g.add_edge(a, b, "e"), expect);
          break;
        }
        case 2: {
          if (live_edges.empty()) break;
          // The slot may be vacant or already removed. remove_edge then returns nothing, and the
          // model stays unchanged.
          const uint32_t e = static_cast<uint32_t>(rng() % g.edge_slot_count());
          if (g.remove_edge(e)) free_edges.push_back(e);
          break;
        }
        default: {
          // Keeps at least one live node for later endpoint picks.
          if (live_nodes.size() < 2) break;
          const size_t k = rng() % live_nodes.size();
          const uint32_t n = live_nodes[k];
          live_nodes.erase(live_nodes.begin() + static_cast<ptrdiff_t>(k));
          // Its edges go first: outgoing newest first, then incoming.
          std::vector<uint32_t> gone;
          for (auto a : g.out_edges(n)) gone.push_back(a.edge);
          for (auto a : g.in_edges(n)) {
            // A self-loop shows up in both walks and is recorded once, as the graph frees it once.
            if (std::find(gone.begin(), gone.end(), a.edge) == gone.end()) gone.push_back(a.edge);
          }
          ASSERT_TRUE(g.remove_node(n).has_value());
          for (uint32_t e : gone) free_edges.push_back(e);
          free_nodes.push_back(n);
          break;
        }
      }
    }
    // A copy reuses in the same order as the original.
    G copy = g;
    for (int i = 0; i < 5; ++i) {
      const uint32_t a = live_nodes.front();
      // The copy and the original must hand out the same indices.
      EXPECT_EQ(*copy.add_edge(a, a, "c"), *g.add_edge(a, a, "c"));
      EXPECT_EQ(*copy.add_node("c"), *g.add_node("c"));
    }
  }
}

}  // namespace
}  // namespace mavel::stable_graph
