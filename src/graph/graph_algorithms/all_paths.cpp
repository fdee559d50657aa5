#include "graph/graph_algorithms/all_paths.h"

#include <fmt/format.h>

#include "graph/io_operations/memory.h"
#include "util/cancel.h"
#include "util/node_marks.h"
#include "util/work_count.h"

namespace mavel::graph_algorithms {
namespace {

constexpr uint32_t kEnd = stable_graph::kNoIndex;

// A resumable walk over one node's undirected neighbours: the outgoing list
// first, then the incoming list without the node's own self-loops.
struct NeighbourCursor {
  uint32_t node;
  uint32_t edge;
  bool incoming;

  NeighbourCursor(const schema::Graph& g, uint32_t v)
      : node(v), edge(g.first_out_edge(v)), incoming(false) {}

  // The next neighbour, or kEnd when the lists are exhausted.
  uint32_t next(const schema::Graph& g) {
    while (true) {
      if (edge == kEnd) {
        if (incoming) return kEnd;
        incoming = true;
        edge = g.first_in_edge(node);
        continue;
      }
      const uint32_t e = edge;
      const stable_graph::Endpoints ends = *g.edge_endpoints(e);
      if (!incoming) {
        edge = g.next_out_edge(e);
        return ends.target;
      }
      edge = g.next_in_edge(e);
      if (ends.source != node) return ends.source;
    }
  }
};

// About what one found path of `nodes` nodes holds: its index list, and the dict the
// Python call makes of it (a node dict per node and a connection text per step).
constexpr uint64_t path_bytes(uint64_t nodes) { return 64 + 4 * nodes + 400 + 480 * nodes; }

}  // namespace

util::Result<std::vector<std::vector<uint32_t>>> all_paths(const schema::DirGraph& graph,
                                                           uint32_t source, uint32_t target,
                                                           uint64_t max_hops,
                                                           uint64_t memory_figure) {
  std::vector<std::vector<uint32_t>> results;
  if (source == target) {
    results.push_back({source});
    return results;
  }
  if (max_hops == 0 || !graph.is_live_node(source)) return results;
  const schema::Graph& g = graph.graph();
  // A node is on the path while its mark is set.
  util::NodeMarks on_path(graph.node_bound(), testing::work().path_marks_cleared);
  std::vector<uint32_t> path{source};
  std::vector<NeighbourCursor> stack;
  stack.emplace_back(g, source);
  on_path.set(source, 1);
  io_operations::GrowthBudget budget(memory_figure);
  util::CancelPoll poll;
  while (!stack.empty()) {
    if (poll.tick()) break;
    const uint32_t w = stack.back().next(g);
    if (w == kEnd) {
      on_path.unset(stack.back().node);
      stack.pop_back();
      path.pop_back();
      continue;
    }
    if (on_path.has(w)) continue;
    if (w == target) {
      results.push_back(path);
      results.back().push_back(target);
      if (!budget.add(path_bytes(path.size() + 1))) {
        return util::memory_error(
            fmt::format("all_paths: the {} paths found so far need more than {}; lower max_hops",
                        results.size(), budget.describe()));
      }
      continue;
    }
    // The path to w has path.size() edges; w can only be continued from when
    // hops remain after it.
    if (path.size() >= max_hops) continue;
    on_path.set(w, 1);
    path.push_back(w);
    stack.emplace_back(g, w);
  }
  return results;
}

}  // namespace mavel::graph_algorithms
