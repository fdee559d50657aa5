#pragma once
// Test-only access past the store's guard, for tests that fake a store
// changed behind the indexes' back or stamped by an older library. Never
// included by engine code.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::schema {

struct DirGraphTestPeer {
  static NodeData* node_mut(DirGraph& g, uint32_t i) { return g.graph_.node_mut(i); }
  // Writes a node's property with no index upkeep.
  static void set_property(DirGraph& g, uint32_t i, std::string_view name, Value value) {
    const NodeData* n = g.graph_.node(i);
    g.node_tables_.own(n->node_type).set(n->row, Symbol(name), std::move(value));
  }
  // Removes every property of a node with no index upkeep.
  static void clear_properties(DirGraph& g, uint32_t i) {
    const NodeData* n = g.graph_.node(i);
    NodeColumns& table = g.node_tables_.own(n->node_type);
    std::vector<uint32_t> columns;
    table.row_columns(n->row, columns);
    for (uint32_t c : columns) table.take(n->row, table.name_of(c));
  }
  static const NodeColumns* node_table(const DirGraph& g, Symbol type) {
    return g.node_tables_.find(type);
  }
  static SaveMetadata& save_metadata(DirGraph& g) { return g.save_metadata_; }
  static Graph& graph(DirGraph& g) { return g.graph_; }
  static util::SafeHashMap<Symbol, IdIndex>& id_indices(DirGraph& g) { return g.id_indices_; }
  static util::SafeHashSet<Symbol>& connection_types(DirGraph& g) { return g.connection_types_; }
  static std::vector<std::pair<std::string, std::string>>& property_index_keys(DirGraph& g) {
    return g.property_index_keys_;
  }
  static std::vector<std::pair<std::string, std::vector<std::string>>>& composite_index_keys(
      DirGraph& g) {
    return g.composite_index_keys_;
  }
};

}  // namespace mavel::schema
