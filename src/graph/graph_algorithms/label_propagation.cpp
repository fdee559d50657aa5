// Label propagation over the unweighted undirected snapshot: each node, in
// dense order, takes the label most frequent among its neighbours (labels
// changed earlier in the same sweep are seen). Counts live in one array
// indexed by label; only the labels counted are cleared afterwards.

#include "graph/graph_algorithms/communities.h"
#include "graph/graph_algorithms/snapshot.h"
#include "util/cancel.h"

namespace mavel::graph_algorithms {
namespace {

// The most frequent label around node i; among equal counts the label
// counted first wins.
uint32_t majority_label(const Csr& adj, uint32_t i, const std::vector<uint32_t>& label,
                        std::vector<uint64_t>& count, std::vector<uint32_t>& seen) {
  seen.clear();
  for (uint32_t j : adj.neighbours(i)) {
    const uint32_t l = label[j];
    if (count[l]++ == 0) seen.push_back(l);
  }
  uint32_t best = seen.front();
  uint64_t best_count = count[best];
  for (uint32_t l : seen) {
    if (count[l] > best_count) {
      best = l;
      best_count = count[l];
    }
  }
  for (uint32_t l : seen) count[l] = 0;
  return best;
}

}  // namespace

CommunityResult label_propagation(const schema::DirGraph& graph, uint64_t max_iterations) {
  const LiveNodes live = live_nodes(graph);
  const uint32_t n = live.size();
  if (n == 0) return CommunityResult{};
  const Csr adj = build_csr(graph, live, CsrKind::Undirected);
  std::vector<uint32_t> label(n);
  for (uint32_t i = 0; i < n; ++i) label[i] = i;
  std::vector<uint64_t> count(n, 0);
  std::vector<uint32_t> seen;
  seen.reserve(64);
  // A node's choice depends only on its neighbours' labels, so a node none of
  // whose neighbours changed since it last chose would choose the same label
  // again: it is skipped. Sweeps, their order and their outcome are unchanged.
  std::vector<uint8_t> stale(n, 1);
  util::CancelPoll poll;
  for (uint64_t sweep = 0; sweep < max_iterations && !poll.tick(n); ++sweep) {
    bool changed = false;
    for (uint32_t i = 0; i < n; ++i) {
      if (!stale[i]) continue;
      stale[i] = 0;
      if (adj.degree(i) == 0) continue;
      const uint32_t best = majority_label(adj, i, label, count, seen);
      if (best != label[i]) {
        label[i] = best;
        changed = true;
        for (uint32_t j : adj.neighbours(i)) stale[j] = 1;
      }
    }
    if (!changed) break;
  }

  CommunityResult result = number_communities(live.nodes, label);
  std::vector<uint32_t> by_node(live.dense.size(), 0);
  std::vector<uint8_t> member(live.dense.size(), 0);
  for (uint32_t i = 0; i < n; ++i) {
    by_node[live.nodes[i]] = label[i];
    member[live.nodes[i]] = 1;
  }
  result.modularity = compute_modularity(graph, by_node, member, std::nullopt,
                                         static_cast<double>(graph.edge_count()));
  return result;
}

}  // namespace mavel::graph_algorithms
