// Bulk property writes: the index filing of many property writes, done once at the end.

#include <algorithm>

#include "graph/schema/schema.h"
#include "util/safe_growth.h"

namespace mavel::schema {

void DirGraph::begin_bulk_property_writes() {
  if (!bulk_) bulk_.emplace();
}

// The filing below changes the indexes in place and allocates as it goes: when an allocation
// fails part-way, every index the writes touched is built again from the nodes, aside, and
// swapped in whole, so none is left half filed.
void DirGraph::end_bulk_property_writes() {
  if (!bulk_) return;
  BulkPropertyWrites owed = std::move(*bulk_);
  bulk_.reset();
  try {
    file_bulk_writes(owed);
  } catch (...) {
    rebuild_touched_indexes(owed);
    throw;
  }
}

void DirGraph::file_bulk_writes(BulkPropertyWrites& owed) {
  for (auto& [type, by_property] : owed.by_type) {
    // Single-property indexes: each old value's list loses its touched nodes in one pass,
    // then every touched node is filed under its current value, first touch first.
    auto pi = property_indices_.find(type);
    for (auto& [property, touched] : by_property) {
      if (pi == property_indices_.end()) break;
      auto jt = pi->second.find(property);
      if (jt == pi->second.end()) continue;
      PropertyIndex& index = jt->second;
      util::SafeHashMap<Value, util::SafeHashSet<uint32_t>> by_old;
      for (const auto& [node, old] : touched.filed) {
        if (old) by_old[*old].insert(node);
      }
      for (const auto& [old, nodes] : by_old) index.remove_nodes_from(old, nodes);
      for (uint32_t node : touched.order) {
        const NodeData* n = graph_.node(node);
        PropRef now = n != nullptr ? this->props(*n).get(property) : PropRef();
        if (now) index.append(*now, node);
      }
    }
    // Composite indexes holding a touched property: their touched nodes are taken out
    // together and re-filed from their current properties.
    auto ci = composite_indices_.find(type);
    if (ci == composite_indices_.end()) continue;
    for (auto& [props, index] : ci->second) {
      std::vector<uint32_t> order;
      util::SafeHashSet<uint32_t> nodes;
      for (Symbol p : props) {
        auto t = by_property.find(p);
        if (t == by_property.end()) continue;
        for (uint32_t node : t->second.order) {
          if (nodes.insert(node).second) order.push_back(node);
        }
      }
      if (order.empty()) continue;
      index.remove_nodes(nodes);
      for (uint32_t node : order) {
        const NodeData* n = graph_.node(node);
        if (n == nullptr) continue;
        CompositeValue key = composite_value_of(this->props(*n), props);
        if (!all_null(key)) index.append(key, node);
      }
    }
  }
}

void DirGraph::rebuild_touched_indexes(const BulkPropertyWrites& owed) {
  for (const auto& [type, by_property] : owed.by_type) {
    if (auto pi = property_indices_.find(type); pi != property_indices_.end()) {
      for (auto& [property, index] : pi->second) {
        if (by_property.contains(property)) index = build_property_index(type, property);
      }
    }
    auto ci = composite_indices_.find(type);
    if (ci == composite_indices_.end()) continue;
    for (auto& [props, index] : ci->second) {
      if (std::ranges::any_of(props, [&](Symbol p) { return by_property.contains(p); })) {
        index = build_composite_index(type, props);
      }
    }
  }
}

}  // namespace mavel::schema
