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
  // Rebuilt in a copy, which shares every large table with this store until it writes one,
  // and put in place whole: a failed allocation half way leaves this store as it was.
  DirGraph next(*this);
  next.rebuild_derived_tables();
  *this = std::move(next);
}

void DirGraph::rebuild_derived_tables() {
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

size_t DirGraph::rebuild_property_indexes() {
  // Every index is built before any is replaced, so a failed allocation replaces none.
  std::vector<PropertyIndex> built;
  for (const auto& [type, by_prop] : property_indices_) {
    for (const auto& [prop, index] : by_prop) built.push_back(build_property_index(type, prop));
  }
  // The same walk again: the maps did not change, so the order is the same. Assigning over
  // an existing entry allocates nothing.
  size_t k = 0;
  for (auto& [type, by_prop] : property_indices_) {
    for (auto& [prop, index] : by_prop) index = std::move(built[k++]);
  }
  return built.size();
}

Graph DirGraph::compacted_graph(NodeRemap& remap) const {
  // Copies, not moves: until the caller puts the result in place this store keeps every
  // node and connection, whatever fails on the way.
  Graph fresh;
  fresh.reserve_nodes(graph_.node_count());
  fresh.reserve_edges(graph_.edge_count());
  std::vector<uint32_t> new_index(graph_.node_slot_count(), kNoIndex);
  remap.clear();
  remap.reserve(graph_.node_count());
  for (uint32_t i : graph_.node_indices()) {
    // Cannot be refused: the fresh container holds fewer slots than the old one.
    uint32_t j = *fresh.add_node(*graph_.node(i));
    new_index[i] = j;
    remap.emplace_back(i, j);
  }
  stable_graph::copy_many<EdgeData>([&] {
    for (uint32_t e : graph_.edge_indices()) {
      stable_graph::Endpoints ends = *graph_.edge_endpoints(e);
      (void)fresh.add_edge(new_index[ends.source], new_index[ends.target], *graph_.edge(e));
    }
  });
  return fresh;
}

std::optional<DirGraph> DirGraph::vacuumed(NodeRemap& remap) const {
  remap.clear();
  if (graph_.node_count() == graph_.node_bound()) return std::nullopt;
  std::optional<DirGraph> next(std::in_place, *this);
  next->graph_ = compacted_graph(remap);
  next->rebuild_derived_tables();
  return next;
}

NodeRemap DirGraph::vacuum() {
  NodeRemap remap;
  std::optional<DirGraph> next = vacuumed(remap);
  if (next) *this = std::move(*next);
  return remap;
}

}  // namespace mavel::schema
