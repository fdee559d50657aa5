// One level of Louvain local moving over the weighted undirected snapshot.
//
// Weights from a node into neighbouring communities are summed in one array
// indexed by community; the communities touched are remembered and only they
// are cleared, so a node's step costs its degree.

#include "graph/graph_algorithms/communities.h"
#include "graph/graph_algorithms/snapshot.h"
#include "util/cancel.h"

namespace mavel::graph_algorithms {
namespace {

constexpr int kMaxSweeps = 100;

struct LouvainState {
  const WeightedCsr& csr;
  double m;
  double resolution;
  double r;  // (2m)^2
  std::vector<uint32_t> community;
  std::vector<double> degree;
  std::vector<double> tot;
  std::vector<double> acc;
  std::vector<uint32_t> touched;

  // The community node i should join: its own unless a neighbouring
  // community gives a strictly positive gain (the first best one wins).
  uint32_t best_community(uint32_t i) {
    const uint32_t ci = community[i];
    const double ki = degree[i];
    touched.clear();
    const std::span<const uint32_t> adj = csr.adjacency.neighbours(i);
    const double* w = csr.weights.data() + csr.adjacency.offsets[i];
    for (size_t k = 0; k < adj.size(); ++k) {
      const uint32_t c = community[adj[k]];
      if (acc[c] == 0.0) touched.push_back(c);
      acc[c] += w[k];
    }
    const double stay = acc[ci] / m - (tot[ci] - ki) * resolution * ki / r;
    uint32_t best = ci;
    double best_gain = 0.0;
    for (uint32_t c : touched) {
      if (c == ci) continue;
      const double gain = (acc[c] / m - tot[c] * resolution * ki / r) - stay;
      if (gain > best_gain) {
        best = c;
        best_gain = gain;
      }
    }
    for (uint32_t c : touched) acc[c] = 0.0;
    return best;
  }

  // One pass over every node in dense order; true when a node moved.
  bool sweep() {
    bool moved = false;
    const uint32_t n = static_cast<uint32_t>(community.size());
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t best = best_community(i);
      const uint32_t ci = community[i];
      if (best == ci) continue;
      tot[ci] -= degree[i];
      tot[best] += degree[i];
      community[i] = best;
      moved = true;
    }
    return moved;
  }
};

}  // namespace

CommunityResult louvain_communities(const schema::DirGraph& graph,
                                    std::optional<std::string_view> weight_property,
                                    double resolution) {
  const LiveNodes live = live_nodes(graph);
  const uint32_t n = live.size();
  if (n == 0) return CommunityResult{};
  const WeightedCsr csr = build_weighted_undirected(graph, live, weight_property);
  const double m = csr.total_weight;
  std::vector<uint32_t> community(n);
  for (uint32_t i = 0; i < n; ++i) community[i] = i;
  if (m == 0.0) {
    CommunityResult trivial = number_communities(live.nodes, community);
    trivial.modularity = 0.0;
    return trivial;
  }

  LouvainState state{csr,
                     m,
                     resolution,
                     (2.0 * m) * (2.0 * m),
                     std::move(community),
                     std::vector<double>(n, 0.0),
                     {},
                     std::vector<double>(n, 0.0),
                     {}};
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t end = csr.adjacency.offsets[i + 1];
    double k = 0.0;
    for (uint64_t a = csr.adjacency.offsets[i]; a < end; ++a) k += csr.weights[a];
    state.degree[i] = k;
  }
  state.tot = state.degree;
  state.touched.reserve(64);
  util::CancelPoll poll;
  for (int s = 0; s < kMaxSweeps && !poll.tick(n); ++s) {
    if (!state.sweep()) break;
  }

  CommunityResult result = number_communities(live.nodes, state.community);
  std::vector<uint32_t> by_node(live.dense.size(), 0);
  std::vector<uint8_t> member(live.dense.size(), 0);
  for (uint32_t i = 0; i < n; ++i) {
    by_node[live.nodes[i]] = state.community[i];
    member[live.nodes[i]] = 1;
  }
  result.modularity = compute_modularity(graph, by_node, member, weight_property, m);
  return result;
}

}  // namespace mavel::graph_algorithms
