// Degree centrality: edge ends per node, counted over the edge slots.

#include "graph/graph_algorithms/centrality.h"

namespace mavel::graph_algorithms {

// Counts each edge end, so a self-loop adds 2 to its node: edges 0->1 and 1->1 give node 1 a count
// of 3.
std::vector<CentralityResult> degree_centrality(const schema::DirGraph& graph, bool normalized) {
  std::vector<CentralityResult> results;
  const uint32_t n = graph.node_count();
  if (n == 0) return results;
  // With one live node the factor stays 1.0 rather than dividing by zero.
  const double factor = normalized && n != 1 ? 1.0 / static_cast<double>(n - 1) : 1.0;
  const uint32_t bound = graph.node_bound();
  // Sized by the node bound, since live indices can lie past the live count.
  std::vector<uint64_t> count(bound, 0);
  const uint32_t slots = graph.edge_slot_count();
  for (uint32_t e = 0; e < slots; ++e) {
    std::optional<stable_graph::Endpoints> ends = graph.edge_endpoints(e);
    if (!ends) continue;
    ++count[ends->source];
    ++count[ends->target];
  }
  results.reserve(n);
  // Ascending index here gives tied scores their order after the stable sort.
  for (uint32_t i = 0; i < bound; ++i) {
    if (!graph.is_live_node(i)) continue;
    results.push_back({i, static_cast<double>(count[i]) * factor});
  }
  sort_by_score(results);
  return results;
}

}  // namespace mavel::graph_algorithms
