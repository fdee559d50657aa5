// Hop counts for many pairs: each pair is searched as shortest_path_cost
// searches one, from both ends over the store's own adjacency with the
// thread's node marks, so a batch costs what its searches reach and never
// less than a loop of single calls would pay.

#include "graph/graph_algorithms/path_search.h"
#include "util/cancel.h"

namespace mavel::graph_algorithms {

std::vector<std::optional<uint32_t>> shortest_path_cost_batch(
    const schema::DirGraph& graph, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  std::vector<std::optional<uint32_t>> answers;
  answers.reserve(pairs.size());
  util::CancelPoll poll;
  for (const auto& [source, target] : pairs) {
    if (poll.tick() || util::cancel_seen()) break;
    answers.push_back(shortest_path_cost(graph, source, target));
  }
  return answers;
}

}  // namespace mavel::graph_algorithms
