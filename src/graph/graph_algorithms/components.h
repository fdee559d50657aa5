#pragma once
// Weakly and strongly connected components of the whole store.

#include <cstdint>
#include <span>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::graph_algorithms {

// A list of components, stored back to back: component k is
// nodes[starts[k] .. starts[k + 1]).
struct ComponentList {
  std::vector<uint32_t> nodes;
  std::vector<size_t> starts{0};

  size_t size() const { return starts.size() - 1; }
  bool empty() const { return size() == 0; }
  std::span<const uint32_t> operator[](size_t k) const {
    return {nodes.data() + starts[k], starts[k + 1] - starts[k]};
  }
  // Closes the component made of the nodes appended since the last one.
  void close() { starts.push_back(nodes.size()); }
  // Every component as its own list (for tests and small results).
  std::vector<std::vector<uint32_t>> to_lists() const {
    std::vector<std::vector<uint32_t>> out;
    for (size_t k = 0; k < size(); ++k) out.emplace_back((*this)[k].begin(), (*this)[k].end());
    return out;
  }
};

// Weakly connected components (edges taken both ways), found by union-find
// over the edge slots. Each component lists its nodes in ascending index;
// components come larger first, and components of equal size in the order of
// their lowest node index.
ComponentList weakly_connected_components(const schema::DirGraph& graph);

// Strongly connected components by two depth-first passes with explicit
// stacks: first over reversed edges in ascending node index for a finish
// order, then over edges in their direction from the last finished node
// backwards. Components come in the order the second pass completes them,
// each starting with the node that opened it, in discovery order.
ComponentList connected_components(const schema::DirGraph& graph);

}  // namespace mavel::graph_algorithms
