/*
 * Tests for StableGraph<int, int>, covering several behaviours. Slot numbers survive removals, and
 * vacated slots are refilled last vacated first. Adjacency lists run newest first, and removing a
 * node removes its edges in a fixed order. Slot limits produce full-graph errors, and pushed slots
 * rebuild a graph with its numbering kept. A randomized run checks the graph step by step against
 * a plain model built from maps, free stacks and newest-first lists. The small helpers flatten
 * walks into vectors of indices, so that whole lists compare in one assertion.
 */
#include "graph/schema/stable_graph.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace mavel::stable_graph {
namespace {

using G = StableGraph<int, int>;

// Flattens node n's outgoing walk into edge indices in walk order, which is newest first.
std::vector<uint32_t> out_list(const G& g, uint32_t n) {
  std::vector<uint32_t> out;
  for (auto a : g.out_edges(n)) out.push_back(a.edge);
  return out;
}
std::vector<uint32_t> in_list(const G& g, uint32_t n) {
  std::vector<uint32_t> out;
  for (auto a : g.in_edges(n)) out.push_back(a.edge);
  return out;
}
// Live node indices, in the order node_indices yields them.
std::vector<uint32_t> live_nodes(const G& g) {
  std::vector<uint32_t> out;
  for (uint32_t i : g.node_indices()) out.push_back(i);
  return out;
}

TEST(StableGraphSlots, VacatedSlotsAreRefilledLastVacatedFirst) {
  G g;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*g.add_node(i), static_cast<uint32_t>(i));
  EXPECT_EQ(g.remove_node(1), std::optional<int>(1));
  EXPECT_EQ(g.remove_node(3), std::optional<int>(3));
  // Removing an already vacant slot yields nullopt and changes no count.
  EXPECT_FALSE(g.remove_node(3).has_value());
  EXPECT_EQ(g.node_count(), 3u);
  EXPECT_EQ(g.node_slot_count(), 5u);
  EXPECT_EQ(live_nodes(g), (std::vector<uint32_t>{0, 2, 4}));
  // Slot 3 was vacated last, so it is refilled first and slot 1 next. With the free stack then
  // empty, the third add appends slot 5.
  EXPECT_EQ(*g.add_node(30), 3u);
  EXPECT_EQ(*g.add_node(10), 1u);
  EXPECT_EQ(*g.add_node(50), 5u);
  EXPECT_EQ(*g.node(3), 30);
}

TEST(StableGraphSlots, NodeBoundIgnoresVacantTail) {
  G g;
  EXPECT_EQ(g.node_bound(), 0u);
  for (int i = 0; i < 3; ++i) (void)g.add_node(i);
  (void)g.remove_node(2);
  // node_bound is one past the highest live slot. With {0,1} live it is 2, and it stays 2 after
  // removing 0 because slot 1 is live. Removing 1 drops it to 0.
  EXPECT_EQ(g.node_bound(), 2u);
  (void)g.remove_node(0);
  EXPECT_EQ(g.node_bound(), 2u);
  (void)g.remove_node(1);
  EXPECT_EQ(g.node_bound(), 0u);
  // Indices past the slots yield nullptr rather than failing, and kNoIndex is never live.
  EXPECT_EQ(g.node(7), nullptr);
  EXPECT_FALSE(g.is_live_node(kNoIndex));
}

TEST(StableGraphAdjacency, NewestFirstWithParallelEdgesAndSelfLoops) {
  G g;
  for (int i = 0; i < 3; ++i) (void)g.add_node(i);
  uint32_t e0 = *g.add_edge(0, 1, 100);
  uint32_t e1 = *g.add_edge(0, 1, 101);  // parallel
  uint32_t e2 = *g.add_edge(0, 0, 102);  // self-loop
  uint32_t e3 = *g.add_edge(2, 0, 103);
  // The self-loop e2 is newest, so it heads 0's out list and also sits in 0's in list behind e3.
  EXPECT_EQ(out_list(g, 0), (std::vector<uint32_t>{e2, e1, e0}));
  EXPECT_EQ(in_list(g, 0), (std::vector<uint32_t>{e3, e2}));
  EXPECT_EQ(in_list(g, 1), (std::vector<uint32_t>{e1, e0}));
  EXPECT_EQ(g.edge_count(), 4u);
  auto first = *g.out_edges(2).begin();
  EXPECT_EQ(first.other, 0u);
  EXPECT_EQ(first.data, 103);
  // Among parallel edges the newest one, e1, is found. The lookup is directed, so 1->0 finds
  // nothing.
  EXPECT_EQ(g.find_edge(0, 1), std::optional<uint32_t>(e1));
  EXPECT_FALSE(g.find_edge(1, 0).has_value());
  // An endpoint with no slot gives an error result instead of an index.
  EXPECT_FALSE(g.add_edge(0, 9, 1).ok());
}

TEST(StableGraphAdjacency, RemovingAnEdgeKeepsTheOthersOrderAndReusesItsSlot) {
  G g;
  for (int i = 0; i < 2; ++i) (void)g.add_node(i);
  std::vector<uint32_t> e;
  for (int k = 0; k < 5; ++k) e.push_back(*g.add_edge(0, 1, k));
  EXPECT_EQ(g.remove_edge(e[2]), std::optional<int>(2));
  EXPECT_EQ(out_list(g, 0), (std::vector<uint32_t>{e[4], e[3], e[1], e[0]}));
  EXPECT_EQ(in_list(g, 1), (std::vector<uint32_t>{e[4], e[3], e[1], e[0]}));
  (void)g.remove_edge(e[4]);
  (void)g.remove_edge(e[0]);
  EXPECT_EQ(out_list(g, 0), (std::vector<uint32_t>{e[3], e[1]}));
  // Last vacated first; the new edge goes to the front whatever slot it takes.
  EXPECT_EQ(*g.add_edge(1, 0, 9), e[0]);
  EXPECT_EQ(*g.add_edge(0, 1, 9), e[4]);
  EXPECT_EQ(out_list(g, 0), (std::vector<uint32_t>{e[4], e[3], e[1]}));
  // The bound stays 5 because slot 4 is live again, while e[2]'s slot is still vacant.
  EXPECT_EQ(g.edge_bound(), 5u);
}

TEST(StableGraphAdjacency, RemovingANodeRemovesOutgoingThenIncomingEdges) {
  G g;
  for (int i = 0; i < 3; ++i) (void)g.add_node(i);
  uint32_t a = *g.add_edge(1, 0, 0);  // in
  uint32_t b = *g.add_edge(1, 2, 0);  // out
  uint32_t c = *g.add_edge(1, 1, 0);  // self-loop
  uint32_t d = *g.add_edge(0, 1, 0);  // in
  uint32_t keep = *g.add_edge(0, 2, 0);
  EXPECT_EQ(g.remove_node(1), std::optional<int>(1));
  // a, b, c and d all touch node 1, and the self-loop c is removed once, so only keep survives.
  EXPECT_EQ(g.edge_count(), 1u);
  EXPECT_TRUE(g.is_live_edge(keep));
  EXPECT_EQ(out_list(g, 0), (std::vector<uint32_t>{keep}));
  EXPECT_TRUE(in_list(g, 0).empty());
  // Removal order: outgoing newest first (c, b, a), then incoming (d), so the
  // free list hands out d, a, b, c.
  std::vector<uint32_t> reused;
  for (int k = 0; k < 4; ++k) reused.push_back(*g.add_edge(0, 2, 0));
  EXPECT_EQ(reused, (std::vector<uint32_t>{d, a, b, c}));
}

TEST(StableGraphAdjacency, MutableWalkAndLiveEdgeIndices) {
  G g;
  for (int i = 0; i < 2; ++i) (void)g.add_node(i);
  uint32_t a = *g.add_edge(0, 1, 1);
  uint32_t b = *g.add_edge(1, 0, 2);
  // adj is taken by value, yet the += reaches the stored edge (a becomes 11), since data refers to
  // the edge's value.
  for (auto adj : g.out_edges_mut(0)) adj.data += 10;
  EXPECT_EQ(*g.edge(a), 11);
  (void)g.remove_edge(a);
  std::vector<uint32_t> live;
  for (uint32_t e : g.edge_indices()) live.push_back(e);
  EXPECT_EQ(live, std::vector<uint32_t>{b});
  EXPECT_TRUE(g.out_edges(0).empty());
  // Only incoming b remains at node 0. has_edges still reports true, so it counts incoming edges
  // as well as outgoing ones.
  EXPECT_EQ(g.in_degree(0), 1u);
  EXPECT_TRUE(g.has_edges(0));
  EXPECT_TRUE(g.out_edges(42).empty());
}

TEST(StableGraphLimits, FullIndexSpaceFails) {
  G g;
  // Node indices are capped below 2 and edge indices below 1, so the third node and the second
  // edge fail with messages naming the cap.
  g.set_slot_limits_for_testing(2, 1);
  (void)g.add_node(0);
  (void)g.add_node(1);
  auto r = g.add_node(2);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Graph is full: no node index left below 2");
  (void)g.remove_node(0);
  EXPECT_EQ(*g.add_node(5), 0u);  // a vacated slot is still usable
  (void)g.add_edge(0, 1, 0);
  auto e = g.add_edge(0, 1, 0);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "Graph is full: no connection index left below 1");
  EXPECT_EQ(node_space_full_message(4294967295u),
            "Graph is full: no node index left below 4294967295");
}

TEST(StableGraphRestore, PushedSlotsKeepNumbersAndReuseHighestVacantFirst) {
  G g;
  (void)g.push_node_slot(0);
  (void)g.push_vacant_node_slot();
  (void)g.push_node_slot(2);
  (void)g.push_vacant_node_slot();
  (void)g.push_node_slot(4);
  EXPECT_EQ(g.node_count(), 3u);
  EXPECT_EQ(*g.push_edge_slot(0, 2, 7), 0u);
  (void)g.push_vacant_edge_slot();
  EXPECT_EQ(*g.push_edge_slot(0, 4, 8), 2u);
  EXPECT_EQ(out_list(g, 0), (std::vector<uint32_t>{2, 0}));
  // Vacant slots 1 and 3 were pushed in that order, so 3 sits on top of the free stack and is
  // refilled first.
  EXPECT_EQ(*g.add_node(9), 3u);
  EXPECT_EQ(*g.add_node(9), 1u);
  // The edge takes the vacant edge slot 1 pushed between slots 0 and 2.
  EXPECT_EQ(*g.add_edge(4, 0, 1), 1u);
  // Pushing an edge to a node with no slot fails.
  EXPECT_FALSE(g.push_edge_slot(0, 7, 1).ok());
}

// Random adds and removes against a plain reference model. `hub_percent` of
// the edges start or end at node slot 0 (long lists, removals deep inside
// them); `vacant_percent` of the steps append a vacant edge slot; every
// `copy_every` steps the graph is replaced by a copy of itself.
struct RandomRun {
  uint32_t seed;
  int hub_percent;
  int vacant_percent;
  // 0 disables the periodic copy.
  int copy_every;
};

// Runs 4000 random steps. The model keeps data by slot, free stacks whose back is the next index
// reused, and out/in lists with the newest edge first. After each step it asserts the counts, each
// live node's data and both of its lists, and each edge's endpoints.
void run_reference_model(const RandomRun& run) {
  struct RefEdge {
    uint32_t s, t;
    int data;
  };
  std::mt19937 rng(run.seed);
  G g;
  std::map<uint32_t, int> nodes;
  std::vector<uint32_t> free_nodes;
  std::map<uint32_t, RefEdge> edges;
  std::vector<uint32_t> free_edges;
  std::map<uint32_t, std::vector<uint32_t>> out, in;  // newest first
  uint32_t node_slots = 0, edge_slots = 0;
  int counter = 0;
  auto erase_from = [](std::vector<uint32_t>& v, uint32_t x) {
    v.erase(std::find(v.begin(), v.end(), x));
  };
  auto remove_edge_ref = [&](uint32_t e) {
    erase_from(out[edges[e].s], e);
    erase_from(in[edges[e].t], e);
    edges.erase(e);
    free_edges.push_back(e);
  };
  for (int step = 0; step < 4000; ++step) {
    // Copies g and moves the copy back in, so the following writes act on a graph that came from a
    // copy.
    if (run.copy_every > 0 && step % run.copy_every == 0) {
      G copy = g;
      g = std::move(copy);
    }
    // The appended vacant slot goes on top of the free stack, so the next add_edge must take it.
    if (static_cast<int>(rng() % 100) < run.vacant_percent) {
      uint32_t expect = edge_slots++;
      ASSERT_EQ(*g.push_vacant_edge_slot(), expect);
      free_edges.push_back(expect);
      continue;
    }
    int op = rng() % 10;
    // op 0–2 (or no nodes) adds a node and 3–6 adds an edge. 7–8 removes an edge when one exists,
    // and anything else removes a node; nodes is never empty there.
    if (op < 3 || nodes.empty()) {
      uint32_t expect = free_nodes.empty() ? node_slots++ : free_nodes.back();
      if (!free_nodes.empty()) free_nodes.pop_back();
      ASSERT_EQ(*g.add_node(++counter), expect);
      nodes[expect] = counter;
    } else if (op < 7) {
      auto it = nodes.begin();
      std::advance(it, rng() % nodes.size());
      auto jt = nodes.begin();
      std::advance(jt, rng() % nodes.size());
      // Forces one endpoint to the lowest live node slot, building long lists whose removals land
      // deep inside.
      if (static_cast<int>(rng() % 100) < run.hub_percent) {
        (rng() % 2 ? it : jt) = nodes.begin();
      }
      uint32_t expect = free_edges.empty() ? edge_slots++ : free_edges.back();
      if (!free_edges.empty()) free_edges.pop_back();
      ASSERT_EQ(*g.add_edge(it->first, jt->first, ++counter), expect);
      edges[expect] = RefEdge{it->first, jt->first, counter};
      // Inserting at the front keeps the model's lists newest first.
      out[it->first].insert(out[it->first].begin(), expect);
      in[jt->first].insert(in[jt->first].begin(), expect);
    } else if (op < 9 && !edges.empty()) {
      auto it = edges.begin();
      std::advance(it, rng() % edges.size());
      uint32_t e = it->first;
      ASSERT_EQ(g.remove_edge(e), std::optional<int>(it->second.data));
      remove_edge_ref(e);
    } else {
      auto it = nodes.begin();
      std::advance(it, rng() % nodes.size());
      uint32_t n = it->first;
      while (!out[n].empty()) remove_edge_ref(out[n].front());
      while (!in[n].empty()) remove_edge_ref(in[n].front());
      // The model frees outgoing edges front first and then incoming ones, the same order the
      // graph frees them. Its free stack therefore predicts later reuse.
      ASSERT_EQ(g.remove_node(n), std::optional<int>(it->second));
      nodes.erase(n);
      free_nodes.push_back(n);
    }
    ASSERT_EQ(g.node_count(), nodes.size());
    ASSERT_EQ(g.edge_count(), edges.size());
    for (const auto& [n, data] : nodes) {
      ASSERT_EQ(*g.node(n), data);
      ASSERT_EQ(out_list(g, n), out[n]);
      ASSERT_EQ(in_list(g, n), in[n]);
    }
    for (const auto& [e, ref] : edges) {
      ASSERT_EQ(*g.edge_endpoints(e), (Endpoints{ref.s, ref.t}));
    }
  }
}

TEST(StableGraphRandom, MatchesReferenceModel) {
  const RandomRun runs[] = {
      {12345, 0, 0, 0},
      {777, 60, 0, 0},   // hub lists: removals far from the head
      {4242, 30, 5, 0},  // vacant slots appended between additions
      {99, 40, 2, 97},   // copies keep every list intact
  };
  for (const RandomRun& run : runs) {
    SCOPED_TRACE(run.seed);
    run_reference_model(run);
    // ASSERT in the helper returns only from the helper, so this stops the remaining runs after a
    // fatal failure.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace mavel::stable_graph
