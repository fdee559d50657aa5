#pragma once
// Counts of inner-loop steps whose number must not grow with the store, read by tests to
// bound a cost at two sizes without timing it. Counting is a plain increment; nothing in the
// engine reads the counts.

#include <cstdint>

namespace mavel::testing {

struct WorkCounts {
  uint64_t id_probes = 0;           // candidate ids tried by a CREATE
  uint64_t key_lookup_rows = 0;     // nodes filed while building a MERGE key lookup
  uint64_t delete_purge_steps = 0;  // index and type-list entries visited by node removal
  // Columns a node property write visits to keep the row's key order, and names moved when
  // a type's table grows its list of names.
  uint64_t property_column_steps = 0;
  uint64_t path_marks_cleared = 0;  // node marks a path search set up (made or cleared)
  // Nodes a filter visits one by one: scanned, checked for their type or membership, or
  // compared with a type list; a binary search for a found node counts as one visit.
  uint64_t filter_nodes_visited = 0;
  // Connections and node entries a chain aggregation reads: per-node vector entries, slots
  // swept, connections walked and nodes tested.
  uint64_t chain_steps = 0;
  // Keys a per-pass cache of values by key (util::FewKeyed) compares or hashes to find one.
  uint64_t keyed_lookup_steps = 0;
  // Connections a Cypher shortestPath search looks at.
  uint64_t shortest_path_steps = 0;
  // First-element candidates the pattern matcher starts from (that pass every test of the
  // element) and connections it walks to extend a partial match.
  uint64_t match_steps = 0;
  // Type-list entries read to find a pattern's first-node candidates a block at a time.
  uint64_t start_entries_read = 0;
  // Pattern runs the matcher compiled (conditions, names and walk state made).
  uint64_t match_runs_built = 0;
  // Rows whose ORDER BY keys an ordered projection read, and rows it projected whole.
  uint64_t order_keys_read = 0;
  uint64_t order_rows_made = 0;
  // Node and connection slots read to make the sets of near nodes of one-hop EXISTS patterns.
  uint64_t semi_join_steps = 0;
};

// The process's counts; tests reset them to zero before the work they measure.
inline WorkCounts& work() {
  static WorkCounts counts;
  return counts;
}

}  // namespace mavel::testing
