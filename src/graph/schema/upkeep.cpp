// Rebuilding the derived tables and compacting the slots.

#include <algorithm>

#include "graph/schema/schema.h"

namespace mavel::schema {

void DirGraph::rebuild_type_indices() {
  absl::flat_hash_map<Symbol, std::vector<uint32_t>> fresh;
  for (uint32_t i : graph.node_indices()) fresh[graph.node(i)->node_type].push_back(i);
  type_indices = std::move(fresh);
  // The lists may now name nodes the id indexes were never told about.
  for (auto& [type, index] : id_indices) index.complete_ = false;
}

void DirGraph::rebuild_connection_types() {
  connection_types.clear();
  for (uint32_t e : graph.edge_indices()) connection_types.insert(graph.edge(e)->connection_type);
}

void DirGraph::populate_index_keys() {
  property_index_keys = list_property_indexes();
  composite_index_keys = list_composite_indexes();
}

void DirGraph::rebuild_indices_from_keys() {
  for (const auto& [type, prop] : property_index_keys) create_index(type, prop);
  for (const auto& [type, props] : composite_index_keys) create_composite_index(type, props);
}

void DirGraph::reindex() {
  rebuild_type_indices();
  id_indices.clear();
  rebuild_connection_types();
  for (auto& [type, by_prop] : property_indices) {
    for (auto& [prop, index] : by_prop) index = build_property_index(type, prop);
  }
  for (auto& [type, by_props] : composite_indices) {
    for (auto& [props, index] : by_props) index = build_composite_index(type, props);
  }
}

NodeRemap DirGraph::vacuum() {
  NodeRemap remap;
  uint32_t live = graph.node_count();
  if (live == graph.node_bound()) return remap;

  Graph fresh;
  fresh.reserve_nodes(live);
  fresh.reserve_edges(graph.edge_count());
  std::vector<uint32_t> new_index(graph.node_slot_count(), kNoIndex);
  remap.reserve(live);
  for (uint32_t i : graph.node_indices()) {
    // Cannot fail: the fresh container holds fewer slots than the old one.
    uint32_t j = *fresh.add_node(std::move(*graph.node_mut(i)));
    new_index[i] = j;
    remap.emplace_back(i, j);
  }
  for (uint32_t e : graph.edge_indices()) {
    stable_graph::Endpoints ends = *graph.edge_endpoints(e);
    (void)fresh.add_edge(new_index[ends.source], new_index[ends.target],
                         std::move(*graph.edge_mut(e)));
  }
  graph = std::move(fresh);
  reindex();
  return remap;
}

}  // namespace mavel::schema
