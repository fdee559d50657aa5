/*
 * Formats the errors StableGraph returns when adding a node or edge slot would exceed its slot
 * limit.
 */
#include "graph/schema/stable_graph.h"

#include <fmt/format.h>

namespace mavel::stable_graph {

std::string node_space_full_message(uint64_t limit) {
  // With the default limit this prints kNoIndex, the one index never used as a slot.
  return fmt::format("Graph is full: no node index left below {}", limit);
}

std::string edge_space_full_message(uint64_t limit) {
  return fmt::format("Graph is full: no connection index left below {}", limit);
}

}  // namespace mavel::stable_graph
