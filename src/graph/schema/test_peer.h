#pragma once
// Test-only access past the store's guard, for tests that fake a store
// changed behind the indexes' back or stamped by an older library. Never
// included by engine code.

#include <cstdint>

#include "graph/schema/schema.h"

namespace mavel::schema {

struct DirGraphTestPeer {
  static NodeData* node_mut(DirGraph& g, uint32_t i) { return g.graph_.node_mut(i); }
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
