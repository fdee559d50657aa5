// Closeness centrality towards each node: one breadth-first search per node
// over the incoming adjacency, so distances are those of directed paths that
// end at the node.

#include "graph/graph_algorithms/centrality.h"
#include "graph/graph_algorithms/snapshot.h"
#include "util/cancel.h"

namespace mavel::graph_algorithms {
namespace {

// The score of node v from its reach r (itself included) and distance sum s.
double closeness_score(uint64_t r, uint64_t s, uint32_t n, bool normalized) {
  if (r < 2 || s == 0) return 0.0;
  const double c = static_cast<double>(r - 1) / static_cast<double>(s);
  if (!normalized) return c;
  return (c * static_cast<double>(r - 1)) / static_cast<double>(n - 1);
}

}  // namespace

std::vector<CentralityResult> closeness_centrality(const schema::DirGraph& graph, bool normalized) {
  std::vector<CentralityResult> results;
  const LiveNodes live = live_nodes(graph);
  const uint32_t n = live.size();
  if (n == 0) return results;
  const Csr in = build_csr(graph, live, CsrKind::In);
  // The queue doubles as the list of nodes whose distance must be reset.
  std::vector<int64_t> dist(n, -1);
  std::vector<uint32_t> queue;
  queue.reserve(n);
  results.reserve(n);
  util::CancelPoll poll;
  for (uint32_t v = 0; v < n && !poll.tick(queue.size()); ++v) {
    queue.assign(1, v);
    dist[v] = 0;
    uint64_t sum = 0;
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint32_t u = queue[head];
      const int64_t next = dist[u] + 1;
      for (uint32_t w : in.neighbours(u)) {
        if (dist[w] != -1) continue;
        dist[w] = next;
        sum += static_cast<uint64_t>(next);
        queue.push_back(w);
      }
    }
    results.push_back({live.nodes[v], closeness_score(queue.size(), sum, n, normalized)});
    for (uint32_t x : queue) dist[x] = -1;
  }
  sort_by_score(results);
  return results;
}

}  // namespace mavel::graph_algorithms
