// Rebuilding the derived tables and compacting the slots.

#include <algorithm>

#include "graph/schema/schema.h"

namespace mavel::schema {

void DirGraph::rebuild_type_indices() {
  // Built apart and put in place whole: a copy of the store may share the old lists.
  auto fresh = std::make_shared<TypeLists>();
  key_lookups_.clear();
  fresh->pos.assign(graph_.node_slot_count(), kNoIndex);
  for (uint32_t i : graph_.node_indices()) {
    const NodeData* n = graph_.node(i);
    std::vector<uint32_t>& list = fresh->lists[n->node_type];
    fresh->pos[i] = static_cast<uint32_t>(list.size());
    list.push_back(i);
    // A loaded store learns its marks here: the graph file does not hold them.
    raise_id_mark(n->node_type, n->id);
  }
  type_lists_ = std::move(fresh);
  // The lists may now name nodes the id indexes were never told about.
  for (auto& [type, index] : id_indices_) index.complete_ = false;
}

void DirGraph::rebuild_connection_types() {
  connection_types_.clear();
  // Connections of one type mostly come in runs: probe the set once a run.
  Symbol last;
  bool any = false;
  for (uint32_t e : graph_.edge_indices()) {
    const Symbol type = graph_.edge(e)->connection_type;
    if (any && type == last) continue;
    connection_types_.insert(type);
    last = type;
    any = true;
  }
}

void DirGraph::populate_index_keys() {
  property_index_keys_ = list_property_indexes();
  composite_index_keys_ = list_composite_indexes();
}

void DirGraph::rebuild_indices_from_keys() {
  for (const auto& [type, prop] : property_index_keys_) create_index(type, prop);
  for (const auto& [type, props] : composite_index_keys_) create_composite_index(type, props);
}

void DirGraph::reindex() {
  rebuild_type_indices();
  id_indices_.clear();
  rebuild_connection_types();
  for (auto& [type, by_prop] : property_indices_) {
    for (auto& [prop, index] : by_prop) index = build_property_index(type, prop);
  }
  for (auto& [type, by_props] : composite_indices_) {
    for (auto& [props, index] : by_props) index = build_composite_index(type, props);
  }
}

NodeRemap DirGraph::vacuum() {
  NodeRemap remap;
  uint32_t live = graph_.node_count();
  if (live == graph_.node_bound()) return remap;

  // The nodes and connections are moved out: taking them must not be the
  // step that fails (a store shared with another object copies them first).
  graph_.own_slots_now();
  Graph fresh;
  fresh.reserve_nodes(live);
  fresh.reserve_edges(graph_.edge_count());
  std::vector<uint32_t> new_index(graph_.node_slot_count(), kNoIndex);
  remap.reserve(live);
  for (uint32_t i : graph_.node_indices()) {
    // Cannot fail: the fresh container holds fewer slots than the old one.
    uint32_t j = *fresh.add_node(std::move(*graph_.node_mut(i)));
    new_index[i] = j;
    remap.emplace_back(i, j);
  }
  for (uint32_t e : graph_.edge_indices()) {
    stable_graph::Endpoints ends = *graph_.edge_endpoints(e);
    (void)fresh.add_edge(new_index[ends.source], new_index[ends.target],
                         std::move(*graph_.edge_mut(e)));
  }
  graph_ = std::move(fresh);
  reindex();
  return remap;
}

}  // namespace mavel::schema
