#pragma once
// The neighbourhood and the extent of a selection: expansion by hops,
// extraction of the selected nodes into a new store, and the counts such an
// extraction would give.
//
// All three read the last level of the selection: its distinct node indices,
// parents and group boundaries ignored. Indices that are not live nodes have
// no neighbours when expanding and are skipped when extracting or counting.
// The store read is never changed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "graph/schema/schema.h"
#include "util/result.h"

namespace mavel::subgraph {

// What extract_subgraph would copy. The sums of the two type lists equal the
// two counts, and both counts equal the counts of the extracted store.
struct SubgraphStats {
  size_t node_count = 0;
  size_t edge_count = 0;
  // (node type, selected live nodes of that type), sorted by type text.
  std::vector<std::pair<std::string, size_t>> node_types;
  // (connection type, connections among selected live nodes), sorted.
  std::vector<std::pair<std::string, size_t>> connection_types;
};

// Grows the last level by up to `hops` breadth-first passes over connections
// of every type in both directions (stopping early once a pass finds nothing
// new), then replaces its groups by one group without parent holding every
// node visited, written even when empty, and marks the level narrowed.
// Operation records, other levels and the plan are untouched.
// Error "No active selection level" without a level.
util::Status expand_selection(const schema::DirGraph& graph, schema::CurrentSelection& selection,
                              uint64_t hops);

// expand_selection followed by the plan step "EXPAND" (no node type; the
// last level's entries before and after). Nothing is recorded on failure.
util::Status expand(const schema::DirGraph& graph, schema::CurrentSelection& selection,
                    uint64_t hops);

// A new store holding copies of the selected live nodes (new indices 0, 1, ...
// in copying order) and of every connection between two of them, the schema
// definition when there is one, and the node and connection type metadata of
// the types copied. Its set of connection types in use holds exactly the
// types of the copied connections. No property, composite or id index is
// built. Error "No active selection level" without a level.
util::Result<schema::DirGraph> extract_subgraph(const schema::DirGraph& graph,
                                                const schema::CurrentSelection& selection);

// The counts of what extract_subgraph would copy, without copying.
util::Result<SubgraphStats> get_subgraph_stats(const schema::DirGraph& graph,
                                               const schema::CurrentSelection& selection);

}  // namespace mavel::subgraph
