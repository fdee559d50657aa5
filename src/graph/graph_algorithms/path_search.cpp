#include "graph/graph_algorithms/path_search.h"

#include <algorithm>

#include "util/cancel.h"

namespace mavel::graph_algorithms {
namespace {

constexpr uint32_t kUnset = 0xFFFFFFFFu;

// Breadth-first search from `source`, stopping when `target` is discovered.
// `pred` (sized by the node bound) doubles as the visited mark.
template <bool kDirected>
std::optional<PathResult> bfs_path(const schema::DirGraph& graph, uint32_t source,
                                   uint32_t target) {
  if (source == target) return PathResult{{source}, 0};
  const uint32_t bound = graph.node_bound();
  if (source >= bound || target >= bound) return std::nullopt;
  std::vector<uint32_t> pred(bound, kUnset);
  std::vector<uint32_t> queue;
  queue.push_back(source);
  pred[source] = source;
  bool found = false;
  util::CancelPoll poll;
  for (size_t head = 0; head < queue.size() && !found; ++head) {
    if (poll.tick()) return std::nullopt;
    const uint32_t v = queue[head];
    auto visit = [&](uint32_t w) {
      if (pred[w] != kUnset) return false;
      pred[w] = v;
      queue.push_back(w);
      found = w == target;
      return found;
    };
    if constexpr (kDirected) {
      for (auto adj : graph.out_edges(v)) {
        if (visit(adj.other)) break;
      }
    } else {
      for_each_undirected_neighbour(graph, v, visit);
    }
  }
  if (!found) return std::nullopt;
  PathResult result;
  for (uint32_t x = target; x != source; x = pred[x]) result.path.push_back(x);
  result.path.push_back(source);
  std::reverse(result.path.begin(), result.path.end());
  result.cost = static_cast<uint32_t>(result.path.size() - 1);
  return result;
}

// Distance marks of the two-sided search: 0 unvisited, else the side bit and
// the distance from that side's start plus one.
constexpr uint32_t kTargetSide = 0x80000000u;

}  // namespace

std::optional<PathResult> shortest_path(const schema::DirGraph& graph, uint32_t source,
                                        uint32_t target) {
  return bfs_path<false>(graph, source, target);
}

std::optional<PathResult> shortest_path_directed(const schema::DirGraph& graph, uint32_t source,
                                                 uint32_t target) {
  return bfs_path<true>(graph, source, target);
}

bool are_connected(const schema::DirGraph& graph, uint32_t source, uint32_t target) {
  return shortest_path(graph, source, target).has_value();
}

// The undirected neighbour relation is symmetric (a self-loop never helps),
// so the hop count can be found from both ends at once: each round expands
// the smaller frontier by one whole level, and the first round that meets the
// other side yields the shortest total over that round's meetings.
std::optional<uint32_t> shortest_path_cost(const schema::DirGraph& graph, uint32_t source,
                                           uint32_t target) {
  if (source == target) return 0u;
  if (!graph.is_live_node(source) || !graph.is_live_node(target)) return std::nullopt;
  std::vector<uint32_t> mark(graph.node_bound(), 0);
  std::vector<uint32_t> front_s{source}, front_t{target}, next;
  mark[source] = 1;
  mark[target] = kTargetSide | 1;
  uint32_t depth_s = 0, depth_t = 0;
  util::CancelPoll poll;
  while (!front_s.empty() && !front_t.empty()) {
    const bool from_source = front_s.size() <= front_t.size();
    std::vector<uint32_t>& front = from_source ? front_s : front_t;
    const uint32_t side = from_source ? 0 : kTargetSide;
    const uint32_t depth = from_source ? depth_s : depth_t;
    uint32_t best = kUnset;
    next.clear();
    for (uint32_t v : front) {
      if (poll.tick()) return std::nullopt;
      for_each_undirected_neighbour(graph, v, [&](uint32_t w) {
        const uint32_t m = mark[w];
        if (m == 0) {
          mark[w] = side | (depth + 2);
          next.push_back(w);
        } else if ((m & kTargetSide) != side) {
          // Met the other side: its distance to w plus this side's to w.
          const uint32_t total = (m & ~kTargetSide) - 1 + depth + 1;
          best = std::min(best, total);
        }
        return false;
      });
    }
    if (best != kUnset) return best;
    front.swap(next);
    (from_source ? depth_s : depth_t) += 1;
  }
  return std::nullopt;
}

std::vector<std::optional<std::string>> get_path_connections(const schema::DirGraph& graph,
                                                             const std::vector<uint32_t>& path) {
  std::vector<std::optional<std::string>> out;
  if (path.size() < 2) return out;
  out.reserve(path.size() - 1);
  for (size_t k = 0; k + 1 < path.size(); ++k) {
    const uint32_t a = path[k];
    const uint32_t b = path[k + 1];
    std::optional<uint32_t> e = graph.find_edge(a, b);
    if (!e) e = graph.find_edge(b, a);
    if (e) {
      out.push_back(graph.edge(*e)->connection_type.str());
    } else {
      out.push_back(std::nullopt);
    }
  }
  return out;
}

}  // namespace mavel::graph_algorithms
