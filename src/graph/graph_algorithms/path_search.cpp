#include "graph/graph_algorithms/path_search.h"

#include <algorithm>

#include "util/cancel.h"
#include "util/node_marks.h"
#include "util/work_count.h"

namespace mavel::graph_algorithms {
namespace {

constexpr uint32_t kUnset = 0xFFFFFFFFu;

// Breadth-first search from `source`, stopping when `target` is discovered.
// The marks hold each discovered node's predecessor (the source its own).
template <bool kDirected>
std::optional<PathResult> bfs_path(const schema::DirGraph& graph, uint32_t source,
                                   uint32_t target) {
  if (source == target) return PathResult{{source}, 0};
  const uint32_t bound = graph.node_bound();
  if (source >= bound || target >= bound) return std::nullopt;
  util::NodeMarks pred(bound, testing::work().path_marks_cleared);
  std::vector<uint32_t> queue;
  queue.push_back(source);
  pred.set(source, source);
  bool found = false;
  util::CancelPoll poll;
  for (size_t head = 0; head < queue.size() && !found; ++head) {
    if (poll.tick()) return std::nullopt;
    const uint32_t v = queue[head];
    auto visit = [&](uint32_t w) {
      if (pred.has(w)) return false;
      pred.set(w, v);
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
  for (uint32_t x = target; x != source; x = pred.value(x)) result.path.push_back(x);
  result.path.push_back(source);
  std::reverse(result.path.begin(), result.path.end());
  result.cost = static_cast<uint32_t>(result.path.size() - 1);
  return result;
}

// The two-sided search behind the hop count and the connectivity test. The
// undirected neighbour relation is symmetric (a self-loop never helps), so a
// path can be sought from both ends at once: each round expands the smaller
// frontier by one whole level. Marks hold the side (kTargetSide or 0) and the
// distance from that side's start plus one.
constexpr uint32_t kTargetSide = 0x80000000u;

class TwoSidedSearch {
 public:
  TwoSidedSearch(const schema::DirGraph& graph, uint32_t source, uint32_t target)
      : graph_(graph),
        marks_(graph.node_bound(), testing::work().path_marks_cleared),
        front_s_{source},
        front_t_{target} {
    marks_.set(source, 1);
    marks_.set(target, kTargetSide | 1);
  }

  // Runs rounds until the sides meet or one is exhausted. With `first_meeting`
  // it stops at the first node the two sides share (some path exists);
  // otherwise it finishes the round, whose shortest total is the hop count.
  std::optional<uint32_t> run(bool first_meeting) {
    util::CancelPoll poll;
    while (!front_s_.empty() && !front_t_.empty()) {
      const bool from_source = front_s_.size() <= front_t_.size();
      std::vector<uint32_t>& front = from_source ? front_s_ : front_t_;
      const uint32_t side = from_source ? 0 : kTargetSide;
      uint32_t& depth = from_source ? depth_s_ : depth_t_;
      uint32_t best = kUnset;
      next_.clear();
      for (uint32_t v : front) {
        if (poll.tick()) return std::nullopt;
        const bool met = for_each_undirected_neighbour(graph_, v, [&](uint32_t w) {
          if (!marks_.has(w)) {
            marks_.set(w, side | (depth + 2));
            next_.push_back(w);
            return false;
          }
          const uint32_t m = marks_.value(w);
          if ((m & kTargetSide) == side) return false;
          // Met the other side: its distance to w plus this side's to w.
          best = std::min(best, (m & ~kTargetSide) - 1 + depth + 1);
          return first_meeting;
        });
        if (met) return best;
      }
      if (best != kUnset) return best;
      front.swap(next_);
      depth += 1;
    }
    return std::nullopt;
  }

 private:
  const schema::DirGraph& graph_;
  util::NodeMarks marks_;
  std::vector<uint32_t> front_s_, front_t_, next_;
  uint32_t depth_s_ = 0, depth_t_ = 0;
};

}  // namespace

std::optional<PathResult> shortest_path(const schema::DirGraph& graph, uint32_t source,
                                        uint32_t target) {
  return bfs_path<false>(graph, source, target);
}

std::optional<PathResult> shortest_path_directed(const schema::DirGraph& graph, uint32_t source,
                                                 uint32_t target) {
  return bfs_path<true>(graph, source, target);
}

// A path exists exactly when the two sides meet; either side running out of
// nodes first proves there is none.
bool are_connected(const schema::DirGraph& graph, uint32_t source, uint32_t target) {
  if (source == target) return true;
  if (!graph.is_live_node(source) || !graph.is_live_node(target)) return false;
  return TwoSidedSearch(graph, source, target).run(true).has_value();
}

std::optional<uint32_t> shortest_path_cost(const schema::DirGraph& graph, uint32_t source,
                                           uint32_t target) {
  if (source == target) return 0u;
  if (!graph.is_live_node(source) || !graph.is_live_node(target)) return std::nullopt;
  return TwoSidedSearch(graph, source, target).run(false);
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
