#pragma once
// Memory prefetch for walks over node lists. A filter or sort touches each
// listed node's locator (its type and row, 8 bytes kept beside the slot) before
// it can read the node's row in its type's columns, and the slot itself only
// for the id or title; requesting them some nodes ahead lets the misses of
// several nodes overlap instead of running one after another. The columns
// themselves are read in row order along a type's list, which the hardware
// streams unasked.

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

// What a walk reads of each listed node: its slot, or only its locator.
struct NodeSlots {
  using Item = schema::NodeData;
  [[gnu::always_inline]] static const Item* at(const schema::DirGraph& graph, uint32_t i) {
    return graph.node(i);
  }
  [[gnu::always_inline]] static void request(const Item* item) { prefetch_slot(item); }
};
struct NodeLocators {
  using Item = schema::NodeData::Locator;
  [[gnu::always_inline]] static const Item* at(const schema::DirGraph& graph, uint32_t i) {
    return graph.locate(i);
  }
  // A locator never straddles two lines.
  [[gnu::always_inline]] static void request(const Item* item) { __builtin_prefetch(item); }
};

// A walk over the slots (or locators) of a node list, in list order. Where the list runs through
// the slots in address order, close together (a type list, or a filter's answer over one), the
// hardware fetches the slots ahead on its own and the walk reads them directly: requests
// of its own only cost there (a third of a filter over a million nodes). Elsewhere it keeps
// memory requests running ahead of the reader in two stages: the slots of the nodes two
// batches ahead are requested, and the current batch is read. A batch's requests do not
// wait on each other, so the misses of many nodes are in flight at once even when the
// listed nodes lie far apart in memory. The choice is made a stretch of the list at a time.
template <typename Source>
class Walk {
 public:
  using Item = typename Source::Item;

  Walk(const schema::DirGraph& graph, std::span<const uint32_t> nodes)
      : graph_(graph), nodes_(nodes) {}

  // The item at position `p`, or nullptr when that index is not a live node.
  // Positions must be asked in order 0, 1, 2, ...; asking 0 again restarts.
  [[gnu::always_inline]] const Item* at(size_t p) {
    if (p % kStretch == 0) direct_ = in_address_order(p);
    if (direct_) return Source::at(graph_, nodes_[p]);
    if (p % kBatch == 0) advance(p);
    return ring_[p % (2 * kBatch)];
  }

 private:
  // Measured on a million nodes: a walk that reads every other node (a sort
  // after a filter) runs about a tenth faster with batches of 32 than of 8,
  // a walk over every node no slower; the requests of 8 nodes do not cover
  // the latency of a scattered read.
  static constexpr size_t kBatch = 32;
  static constexpr size_t kStretch = 32 * kBatch;
  // At most this many slots per listed node between a stretch's first and last index.
  static constexpr size_t kCloseSpread = 4;

  bool in_address_order(size_t begin) const {
    const size_t end = std::min(nodes_.size(), begin + kStretch);
    const uint32_t first = nodes_[begin];
    const uint32_t last = nodes_[end - 1];
    return last >= first && last - first <= kCloseSpread * (end - begin);
  }

  // Requests ahead of batch `p`; a walk that starts here, or comes from a stretch read
  // directly, first fills the ring for this batch.
  void advance(size_t p) {
    if (p != primed_) {
      request_slots(p, 2 * kBatch);
      resolve(p);
    }
    request_slots(p + 2 * kBatch, kBatch);
    resolve(p + kBatch);
    primed_ = p + kBatch;
  }

  void request_slots(size_t begin, size_t count) {
    const size_t end = std::min(nodes_.size(), begin + count);
    for (size_t q = begin; q < end; ++q) {
      // Only the liveness flag is read here, not the slot.
      if (const Item* item = Source::at(graph_, nodes_[q])) Source::request(item);
    }
  }

  // Fills the ring for the batch at `begin`.
  void resolve(size_t begin) {
    const size_t end = std::min(nodes_.size(), begin + kBatch);
    for (size_t q = begin; q < end; ++q) ring_[q % (2 * kBatch)] = Source::at(graph_, nodes_[q]);
  }

  const schema::DirGraph& graph_;
  std::span<const uint32_t> nodes_;
  bool direct_ = false;
  size_t primed_ = SIZE_MAX;  // the batch whose slots the ring holds
  const Item* ring_[2 * kBatch] = {};
};

using SlotWalk = Walk<NodeSlots>;
using LocatorWalk = Walk<NodeLocators>;

}  // namespace mavel::filtering_methods
