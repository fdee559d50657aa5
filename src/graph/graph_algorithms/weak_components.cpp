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

std::vector<Component> weakly_connected_components(const schema::DirGraph& graph) {
  const uint32_t bound = graph.node_bound();
  std::vector<Component> groups;
  if (bound == 0) return groups;
  DisjointSets sets(bound);
  const uint32_t slots = graph.edge_slot_count();
  for (uint32_t e = 0; e < slots; ++e) {
    std::optional<stable_graph::Endpoints> ends = graph.edge_endpoints(e);
    if (ends) sets.unite(ends->source, ends->target);
  }

  // Groups numbered by their lowest node, filled in ascending node index.
  std::vector<uint32_t> group_of_root(bound, kNone);
  std::vector<uint32_t> group_of(bound, kNone);
  std::vector<size_t> sizes;
  for (uint32_t i = 0; i < bound; ++i) {
    if (!graph.is_live_node(i)) continue;
    const uint32_t root = sets.find(i);
    if (group_of_root[root] == kNone) {
      group_of_root[root] = static_cast<uint32_t>(sizes.size());
      sizes.push_back(0);
    }
    group_of[i] = group_of_root[root];
    ++sizes[group_of[i]];
  }
  groups.resize(sizes.size());
  for (size_t g = 0; g < sizes.size(); ++g) groups[g].reserve(sizes[g]);
  for (uint32_t i = 0; i < bound; ++i) {
    if (group_of[i] != kNone) groups[group_of[i]].push_back(i);
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Component& a, const Component& b) { return a.size() > b.size(); });
  return groups;
}

}  // namespace mavel::graph_algorithms
