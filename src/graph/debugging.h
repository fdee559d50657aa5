#pragma once
// Human-readable descriptions of a store's observed types (get_schema) and of
// a selection, level by level (get_selection). Both only read their inputs.
//
// Every line ends with one line feed and carries no trailing blanks. Where the
// underlying maps have no order (groups of a level, conditions of a filter),
// the text uses a fixed one: groups without a parent first, then by parent
// index; conditions by field name.

#include <cstdint>
#include <string>

#include "graph/schema/schema.h"

namespace mavel::debugging {

// "Graph Schema:" followed by every node type of the type metadata, then every
// connection type, each sorted by bytes with its properties sorted by bytes;
// "  No schema metadata found." when there are neither.
std::string get_schema_string(const schema::DirGraph& store);

// "Selection State:" followed by one block per level: its operations and its
// groups (parent line and a children line showing at most five indices).
std::string get_selection_string(const schema::DirGraph& store,
                                 const schema::CurrentSelection& selection);

// The figures graph_info reports, computed from the store alone.
struct GraphInfo {
  uint64_t node_count = 0;         // live nodes
  uint64_t node_capacity = 0;      // node bound: one past the highest live slot
  uint64_t node_tombstones = 0;    // vacant slots below the bound
  uint64_t edge_count = 0;         // live connections
  double fragmentation_ratio = 0;  // tombstones / capacity (0 for an empty store)
  uint64_t type_count = 0;
  uint64_t property_index_count = 0;
  uint64_t composite_index_count = 0;
};
GraphInfo graph_info(const schema::DirGraph& store);

}  // namespace mavel::debugging
