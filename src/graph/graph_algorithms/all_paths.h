#pragma once
// Enumeration of every simple path between two nodes up to a hop limit.

#include <cstdint>
#include <vector>

#include "graph/schema/schema.h"
#include "util/cancel.h"
#include "util/result.h"

namespace mavel::graph_algorithms {

// Every simple path from `source` to `target` with at most `max_hops` edges,
// depth first over the undirected neighbour order (path_search.h). A path
// ends at its first arrival at the target. A path is reported once per
// distinct sequence of edges that walks it, so parallel edges (or edges in
// both directions) repeat a node sequence. Source equal to target gives
// [[source]] whatever the limit.
//
// The walk keeps its own stack, so its depth is bounded by memory, not by the
// call stack; the cost is exponential in the limit on dense graphs. The paths
// found, with the dicts the caller makes of them, are counted against the
// memory the process can get (`memory_figure` when given, for tests): a
// MemoryError "all_paths: ..." ends the walk before they outgrow it. A request
// to cancel (util/cancel.h) ends the walk with the paths found so far, which
// the caller drops.
util::Result<std::vector<std::vector<uint32_t>>> all_paths(const schema::DirGraph& graph,
                                                           uint32_t source, uint32_t target,
                                                           uint64_t max_hops,
                                                           uint64_t memory_figure = UINT64_MAX);

}  // namespace mavel::graph_algorithms
