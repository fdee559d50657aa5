// Hop counts for many pairs: one undirected snapshot and one visited array
// for the whole batch; each pair clears only the marks it set.

#include "graph/graph_algorithms/path_search.h"
#include "graph/graph_algorithms/snapshot.h"
#include "util/cancel.h"

namespace mavel::graph_algorithms {
namespace {

// Level-by-level search from `source` to `target` (dense numbers); `touched`
// collects every node marked so that the caller can clear the marks.
std::optional<uint32_t> level_search(const Csr& adj, uint32_t source, uint32_t target,
                                     std::vector<uint8_t>& visited,
                                     std::vector<uint32_t>& touched) {
  std::vector<uint32_t> level{source}, next;
  visited[source] = 1;
  touched.push_back(source);
  uint32_t depth = 0;
  while (!level.empty()) {
    ++depth;
    next.clear();
    for (uint32_t v : level) {
      for (uint32_t w : adj.neighbours(v)) {
        if (visited[w]) continue;
        if (w == target) return depth;
        visited[w] = 1;
        touched.push_back(w);
        next.push_back(w);
      }
    }
    level.swap(next);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::optional<uint32_t>> shortest_path_cost_batch(
    const schema::DirGraph& graph, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  std::vector<std::optional<uint32_t>> answers;
  answers.reserve(pairs.size());
  if (pairs.empty()) return answers;
  const LiveNodes live = live_nodes(graph);
  const Csr adj = build_csr(graph, live, CsrKind::Undirected);
  std::vector<uint8_t> visited(live.size(), 0);
  std::vector<uint32_t> touched;
  util::CancelPoll poll;
  for (const auto& [source, target] : pairs) {
    if (poll.tick(live.size() / 64 + 1)) break;
    if (source == target) {
      answers.push_back(0u);
      continue;
    }
    const uint32_t s = live.dense_of(source);
    const uint32_t t = live.dense_of(target);
    if (s == kNoDense || t == kNoDense) {
      answers.push_back(std::nullopt);
      continue;
    }
    answers.push_back(level_search(adj, s, t, visited, touched));
    for (uint32_t x : touched) visited[x] = 0;
    touched.clear();
  }
  return answers;
}

}  // namespace mavel::graph_algorithms
