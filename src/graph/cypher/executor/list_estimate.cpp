/*
 * Estimates how many connection-list entries a walk over some nodes would read: it averages the
 * degrees of evenly spaced sample nodes and scales that average by the node count.
 */
#include "graph/cypher/executor/list_estimate.h"

#include <algorithm>
#include <cstddef>

namespace mavel::cypher::executor {

double estimated_list_entries(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
                              bool out, bool in) {
  constexpr size_t kSamples = 64;
  if (nodes.empty()) return 0;
  // With 200 nodes the step is 3, so nodes 0, 3, …, 198 give 67 samples.
  const size_t step = std::max<size_t>(1, nodes.size() / kSamples);
  double sampled = 0, entries = 0;
  for (size_t i = 0; i < nodes.size(); i += step) {
    sampled += 1;
    if (out) entries += static_cast<double>(graph.graph().out_degree(nodes[i]));
    if (in) entries += static_cast<double>(graph.graph().in_degree(nodes[i]));
  }
  return entries / sampled * static_cast<double>(nodes.size());
}

}  // namespace mavel::cypher::executor
