#pragma once
// How many connection-list entries walking some nodes' lists would read, from a sample: the
// shortcuts weigh that against one pass over every connection slot.

#include <cstdint>
#include <span>

#include "graph/schema/schema.h"

namespace mavel::cypher::executor {

// The estimated entries of the outgoing (`out`) and/or incoming (`in`) lists of `nodes`, read
// from at most 64 of them spread evenly; 0 without nodes.
double estimated_list_entries(const schema::DirGraph& graph, std::span<const uint32_t> nodes,
                              bool out, bool in);

}  // namespace mavel::cypher::executor
