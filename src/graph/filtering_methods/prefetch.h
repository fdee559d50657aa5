#pragma once
// Memory prefetch for walks over node lists. A filter or sort touches each
// listed node's slot and then its property block, two dependent cache misses
// per node; requesting both some nodes ahead lets the misses of several
// nodes overlap instead of running one after another.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::filtering_methods {

inline constexpr size_t kSlotPrefetchDistance = 32;
inline constexpr size_t kBlockPrefetchDistance = 16;

// Call at position `p` of a walk over `nodes`: prefetches the slot of a node
// further ahead and the property block of a nearer one (whose slot was
// requested some steps ago). Reads only the store's liveness flags and slot
// fields, never a property block itself.
inline void prefetch_ahead(const schema::DirGraph& graph, const std::vector<uint32_t>& nodes,
                           size_t p) {
  if (p + kSlotPrefetchDistance < nodes.size()) {
    // The property map header may straddle two cache lines of the slot.
    if (const schema::NodeData* n = graph.node(nodes[p + kSlotPrefetchDistance])) {
      const char* header = reinterpret_cast<const char*>(&n->properties);
      __builtin_prefetch(header);
      __builtin_prefetch(header + sizeof(n->properties) - 1);
    }
  }
  if (p + kBlockPrefetchDistance < nodes.size()) {
    const schema::NodeData* n = graph.node(nodes[p + kBlockPrefetchDistance]);
    if (n != nullptr && !n->properties.empty()) {
      const char* block = reinterpret_cast<const char*>(&n->properties.value_at(0));
      __builtin_prefetch(block);
      __builtin_prefetch(block + 64);
    }
  }
}

}  // namespace mavel::filtering_methods
