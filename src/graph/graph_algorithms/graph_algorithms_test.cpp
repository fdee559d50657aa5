// Tests of the graph algorithms on stores filled directly: vacant slots,
// indices past the node bound, slot reuse versus list order, the two-sided
// hop count against the path search, and the NaN-safe score order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "graph/graph_algorithms/all_paths.h"
#include "graph/graph_algorithms/centrality.h"
#include "graph/graph_algorithms/communities.h"
#include "graph/graph_algorithms/components.h"
#include "graph/graph_algorithms/node_info.h"
#include "graph/graph_algorithms/path_search.h"
#include "graph/graph_algorithms/snapshot.h"
#include "util/node_marks.h"
#include "util/work_count.h"

namespace mavel::graph_algorithms {
namespace {

using schema::DirGraph;
using schema::EdgeData;
using schema::NewNode;
using schema::NodeData;
using values::Value;
using Nodes = std::vector<uint32_t>;

constexpr uint32_t kFar = 1000;

void add_nodes(DirGraph& g, int n) {
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(
        g.add_node(NewNode(Value::int64(i), Value::string("n" + std::to_string(i)), "N")).ok());
  }
}

uint32_t add_edge(DirGraph& g, uint32_t s, uint32_t t, const char* type = "E") {
  auto e = g.add_edge(s, t, EdgeData(type));
  EXPECT_TRUE(e.ok());
  return e.ok() ? e.value() : 0;
}

Nodes nodes_of(const std::vector<CentralityResult>& results) {
  Nodes out;
  for (const auto& r : results) out.push_back(r.node);
  return out;
}

TEST(AlgorithmsPathSearch, IndicesPastTheBoundAreNeverFound) {
  DirGraph g;
  add_nodes(g, 3);
  add_edge(g, 0, 1);
  EXPECT_FALSE(shortest_path(g, 0, kFar));
  EXPECT_FALSE(shortest_path(g, kFar, 0));
  EXPECT_FALSE(shortest_path_directed(g, kFar, 0));
  EXPECT_FALSE(shortest_path_cost(g, kFar, 0));
  EXPECT_FALSE(shortest_path_cost(g, 0, kFar));
  EXPECT_FALSE(are_connected(g, 0, kFar));
  EXPECT_TRUE(all_paths(g, kFar, 0, 5)->empty());
  EXPECT_TRUE(all_paths(g, 0, kFar, 5)->empty());
  EXPECT_FALSE(get_node_info(g, kFar));
  EXPECT_EQ(get_path_connections(g, {0, kFar}),
            std::vector<std::optional<std::string>>{std::nullopt});
  // Equal ends give the one-node answer without looking at the store.
  EXPECT_EQ(shortest_path(g, kFar, kFar)->path, Nodes{kFar});
  EXPECT_EQ(shortest_path_cost(g, kFar, kFar), 0u);
  const auto batch = shortest_path_cost_batch(g, {{0, kFar}, {kFar, 0}, {kFar, kFar}, {0, 1}});
  EXPECT_EQ(batch, (std::vector<std::optional<uint32_t>>{std::nullopt, std::nullopt, 0u, 1u}));
}

TEST(AlgorithmsPathSearch, DirectedAndBackwardWalks) {
  DirGraph g;
  add_nodes(g, 3);  // a b c
  add_edge(g, 0, 1, "AB");
  add_edge(g, 1, 2, "BC");
  EXPECT_EQ(shortest_path(g, 2, 0)->path, (Nodes{2, 1, 0}));
  EXPECT_FALSE(shortest_path_directed(g, 2, 0));
  EXPECT_EQ(shortest_path_directed(g, 0, 2)->cost, 2u);
  EXPECT_EQ(shortest_path_directed(g, 1, 1)->path, Nodes{1});
  EXPECT_EQ(get_path_connections(g, {2, 1, 0}),
            (std::vector<std::optional<std::string>>{"BC", "AB"}));
  EXPECT_TRUE(get_path_connections(g, {0}).empty());
}

TEST(AlgorithmsPathSearch, NeighbourOrderFollowsTheListsNotTheSlots) {
  // s=0 x=1 y=2 t=3. The edge s->y is added last but reuses the oldest slot:
  // it is still the newest edge of s, so y is discovered first.
  DirGraph g;
  add_nodes(g, 4);
  const uint32_t old = add_edge(g, 0, 2);
  add_edge(g, 0, 1);
  add_edge(g, 1, 3);
  add_edge(g, 2, 3);
  ASSERT_TRUE(g.remove_edge(old));
  EXPECT_EQ(add_edge(g, 0, 2), old);
  EXPECT_EQ(shortest_path(g, 0, 3)->path, (Nodes{0, 2, 3}));
  EXPECT_EQ(shortest_path_cost_batch(g, {{0, 3}})[0], 2u);
}

TEST(AlgorithmsPathSearch, TwoSidedCountAgreesWithThePathSearch) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    DirGraph g;
    const int n = 2 + static_cast<int>(rng() % 40);
    add_nodes(g, n);
    const int m = static_cast<int>(rng() % (2 * n));
    for (int k = 0; k < m; ++k) add_edge(g, rng() % n, rng() % n);
    // Some vacant slots, so dense numbers and node indices differ.
    for (int k = 0; k < n / 5; ++k) g.remove_node(rng() % n);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t s = 0; s < static_cast<uint32_t>(n); ++s) {
      for (uint32_t t = 0; t < static_cast<uint32_t>(n); ++t) pairs.emplace_back(s, t);
    }
    const auto batch = shortest_path_cost_batch(g, pairs);
    for (size_t k = 0; k < pairs.size(); ++k) {
      const auto [s, t] = pairs[k];
      const auto path = shortest_path(g, s, t);
      const std::optional<uint32_t> want =
          path ? std::optional<uint32_t>(path->cost) : std::nullopt;
      ASSERT_EQ(shortest_path_cost(g, s, t), want) << "round " << round << " " << s << "->" << t;
      ASSERT_EQ(batch[k], want) << "round " << round << " " << s << "->" << t;
      ASSERT_EQ(are_connected(g, s, t), want.has_value()) << "round " << round;
    }
  }
}

// A chain 0 - 1 - ... - n-1 with a few shortcuts, so that the searches between
// neighbours 0 and 1 touch the same handful of nodes at every size.
DirGraph chain(int n) {
  DirGraph g;
  add_nodes(g, n);
  for (int i = 0; i + 1 < n; ++i) add_edge(g, i, i + 1);
  for (int i = 0; i + 10 < n; i += 10) add_edge(g, i + 10, i);
  return g;
}

// What the searches between two neighbours set up, at two sizes: nothing once the thread's
// marks have grown to the store, so a call costs what it reaches, not the node bound.
TEST(AlgorithmsPathSearch, SetUpBetweenNeighboursDoesNotGrowWithTheStore) {
  for (int n : {1000, 200000}) {
    const DirGraph g = chain(n);
    ASSERT_TRUE(shortest_path(g, 0, 1));  // grows the thread's marks to the store
    mavel::testing::work().path_marks_cleared = 0;
    EXPECT_EQ(shortest_path(g, 0, 1)->cost, 1u);
    EXPECT_EQ(shortest_path_directed(g, 0, 1)->cost, 1u);
    EXPECT_EQ(shortest_path_cost(g, 0, 1), 1u);
    EXPECT_TRUE(are_connected(g, 0, 1));
    EXPECT_EQ(all_paths(g, 0, 1, 1)->size(), 1u);
    EXPECT_EQ(shortest_path_cost_batch(g, {{0, 1}, {1, 0}}).size(), 2u);
    EXPECT_EQ(mavel::testing::work().path_marks_cleared, 0u) << n;
  }
  // Another thread grows marks of its own, once.
  const DirGraph g = chain(5000);
  std::thread other([&g] {
    mavel::testing::work().path_marks_cleared = 0;
    EXPECT_EQ(shortest_path_cost(g, 0, 1), 1u);
    EXPECT_EQ(mavel::testing::work().path_marks_cleared, 5000u);
    EXPECT_EQ(shortest_path_cost(g, 0, 1), 1u);
    EXPECT_EQ(mavel::testing::work().path_marks_cleared, 5000u);
  });
  other.join();
}

TEST(AlgorithmsPathSearch, MarksOfNestedSearchesAndAfterTheGenerationWraps) {
  using mavel::util::NodeMarks;
  uint64_t cleared = 0;
  {
    NodeMarks outer(8, cleared);
    outer.set(3, 7);
    {
      // A search started while another holds the thread's marks gets marks of its own.
      NodeMarks inner(8, cleared);
      EXPECT_FALSE(inner.has(3));
      inner.set(3, 1);
      inner.set(4, 1);
    }
    EXPECT_TRUE(outer.has(3));
    EXPECT_EQ(outer.value(3), 7u);
    EXPECT_FALSE(outer.has(4));
    outer.set(5, 9);
  }
  NodeMarks::set_last_generation_for_testing(UINT32_MAX - 1);
  for (int k = 0; k < 3; ++k) {
    // Generations UINT32_MAX, then the wrap (everything cleared), then 2.
    NodeMarks marks(8, cleared);
    for (uint32_t v = 0; v < 8; ++v) EXPECT_FALSE(marks.has(v)) << k << " " << v;
    for (uint32_t v = 0; v < 8; ++v) marks.set(v, v);
  }
  // The searches themselves across the wrap.
  const DirGraph g = chain(50);
  NodeMarks::set_last_generation_for_testing(UINT32_MAX - 2);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(shortest_path_cost(g, 0, 25), 7u) << k;
    EXPECT_EQ(shortest_path(g, 25, 0)->cost, 7u) << k;
  }
}

TEST(AlgorithmsAllPaths, RepeatsPerEdgeAndSkipsSelfLoops) {
  DirGraph g;
  add_nodes(g, 3);
  add_edge(g, 0, 1);
  add_edge(g, 0, 1, "F");
  add_edge(g, 1, 0);
  add_edge(g, 1, 1);
  add_edge(g, 1, 2);
  EXPECT_EQ(all_paths(g, 0, 2, 2).value(), (std::vector<Nodes>(3, Nodes{0, 1, 2})));
  EXPECT_TRUE(all_paths(g, 0, 2, 1)->empty());
  EXPECT_EQ(all_paths(g, 2, 2, 0).value(), std::vector<Nodes>{Nodes{2}});
}

// On a complete graph of 9 nodes there are 13,700 simple paths between two nodes: about
// 40 MB with their dicts. A memory figure below that ends the walk with a MemoryError;
// one above it lets every path through.
TEST(AlgorithmsAllPaths, PathsThatOutgrowMemoryEndInAMemoryError) {
  DirGraph g;
  add_nodes(g, 9);
  for (uint32_t a = 0; a < 9; ++a) {
    for (uint32_t b = a + 1; b < 9; ++b) add_edge(g, a, b);
  }
  auto refused = all_paths(g, 0, 8, 100, uint64_t{20} << 20);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, util::ErrorKind::Memory);
  EXPECT_THAT(refused.error().message, ::testing::StartsWith("all_paths: "));
  EXPECT_THAT(refused.error().message, ::testing::HasSubstr("lower max_hops"));
  auto fitting = all_paths(g, 0, 8, 100, uint64_t{200} << 20);
  ASSERT_TRUE(fitting.ok());
  EXPECT_EQ(fitting->size(), 13700u);
}

TEST(AlgorithmsComponents, VacantSlotsAndGoldenOrders) {
  DirGraph g;
  add_nodes(g, 6);
  add_edge(g, 0, 1);
  add_edge(g, 1, 0);
  add_edge(g, 1, 2);
  add_edge(g, 4, 5);
  g.remove_node(3);
  EXPECT_EQ(weakly_connected_components(g).to_lists(), (std::vector<Nodes>{{0, 1, 2}, {4, 5}}));
  EXPECT_EQ(connected_components(g).to_lists(), (std::vector<Nodes>{{5}, {4}, {2}, {0, 1}}));
  g.remove_node(5);
  g.remove_node(4);
  EXPECT_EQ(connected_components(g).to_lists(), (std::vector<Nodes>{{2}, {0, 1}}));
  DirGraph empty;
  EXPECT_TRUE(weakly_connected_components(empty).empty());
  EXPECT_TRUE(connected_components(empty).empty());
}

// The strong components as a plain walk of the store's lists finds them.
std::vector<Nodes> strong_by_list_walk(const DirGraph& g) {
  const uint32_t bound = g.node_bound();
  std::vector<uint8_t> seen(bound, 0), done(bound, 0);
  Nodes order, stack;
  for (uint32_t i = 0; i < bound; ++i) {
    if (!g.is_live_node(i) || seen[i]) continue;
    stack.assign(1, i);
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      if (!seen[x]) {
        seen[x] = 1;
        for (auto adj : g.in_edges(x)) {
          if (!seen[adj.other]) stack.push_back(adj.other);
        }
        continue;
      }
      stack.pop_back();
      if (!done[x]) {
        done[x] = 1;
        order.push_back(x);
      }
    }
  }
  std::fill(seen.begin(), seen.end(), 0);
  std::vector<Nodes> out;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (seen[*it]) continue;
    out.emplace_back();
    stack.assign(1, *it);
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      stack.pop_back();
      if (seen[x]) continue;
      seen[x] = 1;
      for (auto adj : g.out_edges(x)) {
        if (!seen[adj.other]) stack.push_back(adj.other);
      }
      out.back().push_back(x);
    }
  }
  return out;
}

TEST(AlgorithmsComponents, StrongOrderFollowsListsAfterSlotReuse) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    DirGraph g;
    const int n = 2 + static_cast<int>(rng() % 30);
    add_nodes(g, n);
    std::vector<uint32_t> edges;
    for (int k = 0; k < 3 * n; ++k) edges.push_back(add_edge(g, rng() % n, rng() % n));
    // Half the rounds remove edges and add new ones into the vacated slots,
    // so lists no longer run in descending slot order.
    if (round % 2 == 1) {
      for (int k = 0; k < n; ++k) g.remove_edge(edges[rng() % edges.size()]);
      for (int k = 0; k < n; ++k) add_edge(g, rng() % n, rng() % n);
      g.remove_node(rng() % n);
    }
    ASSERT_EQ(connected_components(g).to_lists(), strong_by_list_walk(g)) << "round " << round;
  }
}

TEST(AlgorithmsCentrality, VacantSlotsUseTheLiveCount) {
  DirGraph g;
  add_nodes(g, 5);
  add_edge(g, 0, 2);
  add_edge(g, 2, 4);
  g.remove_node(1);
  g.remove_node(3);
  // n = 3 live nodes: degree factor 1/2, betweenness factor 1/(2*1).
  const auto degree = degree_centrality(g, true);
  EXPECT_EQ(nodes_of(degree), (Nodes{2, 0, 4}));
  EXPECT_DOUBLE_EQ(degree[0].score, 1.0);
  const auto between = betweenness_centrality(g, true, std::nullopt);
  EXPECT_EQ(between[0].node, 2u);
  EXPECT_DOUBLE_EQ(between[0].score, 0.5);
  const auto rank = pagerank(g, 0.85, 0, 1e-6);
  for (const auto& r : rank) EXPECT_DOUBLE_EQ(r.score, 1.0 / 3.0);
  EXPECT_EQ(closeness_centrality(g, true)[0].node, 4u);
}

TEST(AlgorithmsCentrality, SampleOfZeroGivesZeros) {
  DirGraph g;
  add_nodes(g, 4);
  add_edge(g, 0, 1);
  add_edge(g, 1, 2);
  add_edge(g, 2, 3);
  for (bool normalized : {true, false}) {
    for (const auto& r : betweenness_centrality(g, normalized, 0)) EXPECT_EQ(r.score, 0.0);
  }
  EXPECT_EQ(nodes_of(betweenness_centrality(g, false, 0)), (Nodes{0, 1, 2, 3}));
}

TEST(AlgorithmsCentrality, ScoreOrderIsStableAndNaNSafe) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (size_t n : {3u, 20u, 21u, 200u}) {
    std::vector<CentralityResult> results;
    for (uint32_t i = 0; i < n; ++i) {
      results.push_back({i, i % 7 == 3 ? nan : static_cast<double>(i % 4)});
    }
    sort_by_score(results);
    ASSERT_EQ(results.size(), n);
    Nodes seen = nodes_of(results);
    std::sort(seen.begin(), seen.end());
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], i);
  }
  // Without NaN: descending, ties in ascending node index, at every size.
  std::vector<CentralityResult> results;
  for (uint32_t i = 0; i < 50; ++i) results.push_back({i, static_cast<double>(i % 3)});
  sort_by_score(results);
  for (size_t k = 1; k < results.size(); ++k) {
    const auto& a = results[k - 1];
    const auto& b = results[k];
    ASSERT_TRUE(a.score > b.score || (a.score == b.score && a.node < b.node));
  }
}

TEST(AlgorithmsCentrality, PageRankGoldenTwoNodes) {
  DirGraph g;
  add_nodes(g, 2);
  add_edge(g, 0, 1);
  const auto rank = pagerank(g, 0.85, 100, 1e-6);
  ASSERT_EQ(rank.size(), 2u);
  EXPECT_EQ(rank[0].node, 1u);
  EXPECT_NEAR(rank[0].score, 37.0 / 57.0, 1e-6);
  EXPECT_NEAR(rank[1].score, 20.0 / 57.0, 1e-6);
  EXPECT_NEAR(rank[0].score + rank[1].score, 1.0, 1e-12);
}

TEST(AlgorithmsCommunities, VacantSlotsAndNumbering) {
  DirGraph g;
  add_nodes(g, 5);
  add_edge(g, 3, 4);
  add_edge(g, 0, 2);
  g.remove_node(1);
  for (const CommunityResult& r :
       {louvain_communities(g, std::nullopt, 1.0), label_propagation(g, 100)}) {
    EXPECT_EQ(r.assignments,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {2, 0}, {3, 1}, {4, 1}}));
    EXPECT_EQ(r.num_communities, 2u);
    // Two separate edges, each inside its community: 2 * (1 - 1/4) / 4.
    EXPECT_DOUBLE_EQ(r.modularity, 0.375);
  }
  DirGraph empty;
  EXPECT_TRUE(louvain_communities(empty, std::nullopt, 1.0).assignments.empty());
  EXPECT_EQ(label_propagation(empty, 5).num_communities, 0u);
}

TEST(AlgorithmsSnapshot, ListsFollowEdgeSlots) {
  DirGraph g;
  add_nodes(g, 3);
  add_edge(g, 0, 1);
  add_edge(g, 2, 0);
  add_edge(g, 0, 0);
  const LiveNodes live = live_nodes(g);
  const Csr und = build_csr(g, live, CsrKind::Undirected);
  EXPECT_EQ(std::vector<uint32_t>(und.neighbours(0).begin(), und.neighbours(0).end()),
            (Nodes{1, 2, 0, 0}));
  const Csr in = build_csr(g, live, CsrKind::In);
  EXPECT_EQ(std::vector<uint32_t>(in.neighbours(0).begin(), in.neighbours(0).end()), (Nodes{2, 0}));
  EXPECT_EQ(edge_weight(g, 99, "w"), 1.0);
}

}  // namespace
}  // namespace mavel::graph_algorithms
