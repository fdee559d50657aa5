#pragma once
// One pass over every live connection slot of a store, for the Cypher counts that tally
// connections into flat per-node arrays.

#include <algorithm>
#include <cstdint>

#include "util/cancel.h"

namespace mavel::cypher::executor {

// Calls visit(e) for every live connection slot e, polling once per block of slots; false
// when a stop was requested (the pass then ends early). Without vacant slots the slots are
// read in plain index order.
template <typename Graph, typename Visit>
bool for_each_connection_polled(const Graph& graph, util::CancelPoll& cancel, Visit&& visit) {
  constexpr uint32_t kBlock = 4096;
  const uint32_t slots = graph.edge_slot_count();
  if (graph.edge_count() == slots) {
    for (uint32_t from = 0; from < slots; from += kBlock) {
      if (cancel.tick(kBlock)) return false;
      const uint32_t to = std::min(slots, from + kBlock);
      for (uint32_t e = from; e < to; ++e) visit(e);
    }
    return true;
  }
  uint32_t seen = 0;
  for (uint32_t e : graph.edge_indices()) {
    if (++seen % kBlock == 0 && cancel.tick(kBlock)) return false;
    visit(e);
  }
  return true;
}

}  // namespace mavel::cypher::executor
