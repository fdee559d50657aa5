#pragma once
// Memory prefetch for walks over node lists. A filter or sort touches each
// listed node's slot before it can read the node's row in its type's columns;
// requesting the slots some nodes ahead lets the misses of several nodes
// overlap instead of running one after another. The columns themselves are
// read in row order along a type's list, which the hardware streams unasked.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "graph/schema/schema.h"
#include "util/prefetch.h"

namespace mavel::filtering_methods {

inline constexpr size_t kSlotPrefetchDistance = 2 * util::kPrefetchDistance;

// Asks for the lines of a node's slot. Only the slot's address is used: the
// slot itself is not read.
[[gnu::always_inline]] inline void prefetch_slot(const schema::NodeData* node) {
  const char* slot = reinterpret_cast<const char*>(node);
  __builtin_prefetch(slot);
  __builtin_prefetch(slot + sizeof(schema::NodeData) - 1);
}

// Call at position `p` of a walk over `nodes`: prefetches the slot of a node
// further ahead. Reads only the store's liveness flags, never the slots.
inline void prefetch_ahead(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
                           size_t p) {
  if (p + kSlotPrefetchDistance < nodes.size()) {
    if (const schema::NodeData* n = graph.node(nodes[p + kSlotPrefetchDistance])) prefetch_slot(n);
  }
}

// A walk over the slots of a node list, in list order, that keeps memory
// requests running ahead of the reader in two stages: the slots of the nodes
// two batches ahead are requested, and the current batch is read. A batch's
// requests do not wait on each other, so the misses of many nodes are in
// flight at once even when the listed nodes lie far apart in memory.
class SlotWalk {
 public:
  SlotWalk(const schema::DirGraph& graph, std::span<const uint32_t> nodes)
      : graph_(graph), nodes_(nodes) {}

  // The slot at position `p`, or nullptr when that index is not a live node.
  // Positions must be asked in order 0, 1, 2, ...; asking 0 again restarts.
  const schema::NodeData* at(size_t p) {
    if (p % kBatch == 0) advance(p);
    return ring_[p % (2 * kBatch)];
  }

 private:
  // Measured on a million nodes: a walk that reads every other node (a sort
  // after a filter) runs about a tenth faster with batches of 32 than of 8,
  // a walk over every node no slower; the requests of 8 nodes do not cover
  // the latency of a scattered read.
  static constexpr size_t kBatch = 32;

  void advance(size_t p) {
    if (p == 0) {
      request_slots(0, 2 * kBatch);
      resolve(0);
    }
    request_slots(p + 2 * kBatch, kBatch);
    resolve(p + kBatch);
  }

  void request_slots(size_t begin, size_t count) {
    const size_t end = std::min(nodes_.size(), begin + count);
    for (size_t q = begin; q < end; ++q) {
      // Only the liveness flag is read here, not the slot.
      if (const schema::NodeData* node = graph_.node(nodes_[q])) prefetch_slot(node);
    }
  }

  // Fills the ring for the batch at `begin`.
  void resolve(size_t begin) {
    const size_t end = std::min(nodes_.size(), begin + kBatch);
    for (size_t q = begin; q < end; ++q) ring_[q % (2 * kBatch)] = graph_.node(nodes_[q]);
  }

  const schema::DirGraph& graph_;
  std::span<const uint32_t> nodes_;
  const schema::NodeData* ring_[2 * kBatch] = {};
};

}  // namespace mavel::filtering_methods
