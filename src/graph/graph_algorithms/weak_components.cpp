// Weakly connected components: union-find over the edge slots.
//
// The union-find arrays are indexed by node index (sized by the node bound)
// rather than by dense number: vacant slots are simply never touched, and
// every edge saves one table lookup per end.

#include <algorithm>

#include "graph/graph_algorithms/components.h"

namespace mavel::graph_algorithms {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

class DisjointSets {
 public:
  explicit DisjointSets(uint32_t size) : parent_(size), rank_(size, 0) {
    for (uint32_t i = 0; i < size; ++i) parent_[i] = i;
  }

  // The root of x, halving the path on the way up.
  uint32_t find(uint32_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }

  // Joins the sets of a and b: the lower-ranked root goes under the other;
  // on equal ranks b's root goes under a's.
  void unite(uint32_t a, uint32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (rank_[a] < rank_[b]) {
      parent_[a] = b;
    } else if (rank_[b] < rank_[a]) {
      parent_[b] = a;
    } else {
      parent_[b] = a;
      ++rank_[a];
    }
  }

 private:
  std::vector<uint32_t> parent_;
  std::vector<uint8_t> rank_;
};

}  // namespace

ComponentList weakly_connected_components(const schema::DirGraph& graph) {
  const uint32_t bound = graph.node_bound();
  ComponentList groups;
  if (bound == 0) return groups;
  DisjointSets sets(bound);
  const uint32_t slots = graph.edge_slot_count();
  for (uint32_t e = 0; e < slots; ++e) {
    std::optional<stable_graph::Endpoints> ends = graph.edge_endpoints(e);
    if (ends) sets.unite(ends->source, ends->target);
  }

  // Groups numbered by their lowest node.
  std::vector<uint32_t> group_of(bound, kNone);
  std::vector<size_t> sizes;
  {
    std::vector<uint32_t> group_of_root(bound, kNone);
    for (uint32_t i = 0; i < bound; ++i) {
      if (!graph.is_live_node(i)) continue;
      uint32_t& g = group_of_root[sets.find(i)];
      if (g == kNone) {
        g = static_cast<uint32_t>(sizes.size());
        sizes.push_back(0);
      }
      group_of[i] = g;
      ++sizes[g];
    }
  }
  // Larger groups first; equal sizes keep the order of their lowest node.
  std::vector<uint32_t> order(sizes.size());
  for (uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return sizes[a] > sizes[b]; });
  std::vector<size_t> cursor(sizes.size());
  groups.starts.resize(sizes.size() + 1);
  for (size_t k = 0; k < order.size(); ++k) {
    cursor[order[k]] = groups.starts[k];
    groups.starts[k + 1] = groups.starts[k] + sizes[order[k]];
  }
  groups.nodes.resize(groups.starts.back());
  for (uint32_t i = 0; i < bound; ++i) {
    if (group_of[i] != kNone) groups.nodes[cursor[group_of[i]]++] = i;
  }
  return groups;
}

}  // namespace mavel::graph_algorithms
