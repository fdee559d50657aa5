#pragma once
// Weakly and strongly connected components of the whole store.

#include <cstdint>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::graph_algorithms {

// One component: node indices.
using Component = std::vector<uint32_t>;

// Weakly connected components (edges taken both ways), found by union-find
// over the edge slots. Each component lists its nodes in ascending index;
// components come larger first, and components of equal size in the order of
// their lowest node index.
std::vector<Component> weakly_connected_components(const schema::DirGraph& graph);

// Strongly connected components by two depth-first passes with explicit
// stacks: first over reversed edges in ascending node index for a finish
// order, then over edges in their direction from the last finished node
// backwards. Components come in the order the second pass completes them,
// each starting with the node that opened it, in discovery order.
std::vector<Component> connected_components(const schema::DirGraph& graph);

}  // namespace mavel::graph_algorithms
