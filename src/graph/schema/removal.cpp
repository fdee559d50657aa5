// Removing nodes: the slots, then the derived tables, at a cost that follows the removed nodes
// and not the size of their type.
//
// A removed node's entry in its type list becomes a kNoIndex mark at the position the store
// keeps for each slot, so the list keeps its order and nothing walks it; a list is compacted
// when half of it is marks, which keeps the work per removal constant on average. Property
// and composite indexes are purged under the removed nodes' own values, the id index under
// their own ids.

#include <algorithm>
#include <new>
#include <utility>

#include "graph/schema/schema.h"
#include "util/safe_growth.h"
#include "util/work_count.h"

namespace mavel::schema {

size_t DirGraph::type_node_count(Symbol node_type) const {
  const TypeLists& t = type_lists();
  auto it = t.lists.find(node_type);
  if (it == t.lists.end()) return 0;
  auto dead = t.dead.find(node_type);
  return it->second.size() - (dead == t.dead.end() ? 0 : dead->second);
}

size_t DirGraph::type_node_count(std::string_view node_type) const {
  std::optional<Symbol> t = Symbol::find(node_type);
  return t ? type_node_count(*t) : 0;
}

bool DirGraph::remove_node(uint32_t i) {
  const NodeData* n = graph_.node(i);
  if (n == nullptr) return false;
  uint32_t one = i;
  std::vector<std::pair<uint32_t, NodeData>> gone;
  remove_slots(std::span(&one, 1), gone);
  return true;
}

size_t DirGraph::remove_nodes(std::span<const uint32_t> nodes) {
  std::vector<std::pair<uint32_t, NodeData>> gone;
  remove_slots(nodes, gone);
  return gone.size();
}

struct DirGraph::TypeRemoval {
  util::SafeHashSet<uint32_t> removed;
  std::vector<const std::pair<uint32_t, NodeData>*> gone;
  // Per property index of the type, in the index table's order: the distinct
  // values the removed nodes are filed under (each NaN on its own).
  std::vector<std::vector<Value>> values;
  // Per composite index, in the table's order: the lists holding removed nodes.
  std::vector<util::SafeHashSet<uint32_t>> lists;
};

void DirGraph::remove_slots(std::span<const uint32_t> nodes,
                            std::vector<std::pair<uint32_t, NodeData>>& gone) {
  util::SafeHashMap<Symbol, TypeRemoval> by_type;
  for (uint32_t i : nodes) {
    const NodeData* n = graph_.node(i);
    if (n == nullptr) continue;  // dead
    by_type[n->node_type].removed.insert(i);
  }
  if (by_type.empty()) return;
  // The derived tables are readied before the first node leaves: a failed
  // allocation then leaves the store as it was, not with nodes gone from the
  // graph but still listed by their type or filed in an index.
  for (auto& [type, r] : by_type) ready_type_removal(type, r);
  const size_t first = gone.size();
  gone.reserve(first + nodes.size());
  graph_.ready_node_removals(nodes);
  for (uint32_t i : nodes) {
    if (graph_.node(i) == nullptr) continue;  // named twice
    std::optional<NodeData> data = graph_.remove_node(i);
    try {
      key_lookups_.on_removed(*this, i, *data);
    } catch (const std::bad_alloc&) {
      key_lookups_.clear();  // rebuilt when next asked for
    }
    gone.emplace_back(i, std::move(*data));
  }
  // The rows are freed last: the index upkeep below reads the removed nodes' values.
  for (size_t k = first; k < gone.size(); ++k) {
    by_type.find(gone[k].second.node_type)->second.gone.push_back(&gone[k]);
  }
  for (auto& [type, r] : by_type) {
    unlist_from_type(type, r.removed);
    unfile_from_indexes(type, r);
    repair_id_index(type, r.gone);
  }
  free_rows(std::span(gone).subspan(first));
}

void DirGraph::ready_type_removal(Symbol type, TypeRemoval& r) {
  TypeLists& t = own_type_lists();
  if (t.lists.contains(type)) t.dead.try_emplace(type, 0);
  r.gone.reserve(r.removed.size());
  if (auto pi = property_indices_.find(type); pi != property_indices_.end()) {
    for (auto& [prop, index] : pi->second) {
      index.ready_for_removals();
      std::vector<Value>& values = r.values.emplace_back();
      if (bulk_) continue;  // purged by node, not by value
      // NaN never equals itself, so it stays out of the set of values seen (the index files
      // NaN apart, and purging it twice is harmless).
      util::SafeHashSet<Value> seen;
      for (uint32_t i : r.removed) {
        PropRef v = props(*graph_.node(i)).get(prop);
        if (!v || (!is_unfindable_key(*v) && !seen.insert(*v).second)) continue;
        values.push_back(*v);
      }
    }
  }
  if (auto ci = composite_indices_.find(type); ci != composite_indices_.end()) {
    for (auto& [props, index] : ci->second) r.lists.push_back(index.ready_removals(r.removed));
  }
  if (auto ids = id_indices_.find(type); ids != id_indices_.end()) ids->second.own_slots();
  // The rows are freed last, from tables and columns made this store's own here.
  std::vector<uint32_t> rows;
  rows.reserve(r.removed.size());
  for (uint32_t i : r.removed) rows.push_back(graph_.node(i)->row);
  node_tables_.own(type).ready_free_rows(rows);
}

void DirGraph::free_rows(std::span<const std::pair<uint32_t, NodeData>> gone) {
  // ready_type_removal made the tables, their columns holding these rows and the room for
  // freeing them this store's own: nothing here allocates.
  for (const auto& [i, data] : gone) node_tables_.own(data.node_type).free_row(data.row);
}

void DirGraph::unlist_from_type(Symbol type, const absl::flat_hash_set<uint32_t>& removed) {
  TypeLists& t = own_type_lists();
  auto tl = t.lists.find(type);
  if (tl == t.lists.end()) return;
  std::vector<uint32_t>& list = tl->second;
  uint32_t& dead = t.dead[type];
  bool marked_all = true;
  for (uint32_t i : removed) {
    ++testing::work().delete_purge_steps;
    const uint32_t pos = i < t.pos.size() ? t.pos[i] : kNoIndex;
    if (pos < list.size() && list[pos] == i) {
      list[pos] = kNoIndex;
      t.pos[i] = kNoIndex;
      ++dead;
    } else {
      marked_all = false;  // a list changed behind the positions' back
    }
  }
  if (!marked_all) {
    for (uint32_t& i : list) {
      if (removed.contains(i)) {
        i = kNoIndex;
        ++dead;
      }
    }
  }
  if (dead == list.size()) {
    t.lists.erase(tl);
    t.dead.erase(type);
  } else if (size_t{dead} * 2 > list.size()) {
    compact_type_list(type, list);
  }
}

void DirGraph::compact_type_list(Symbol type, std::vector<uint32_t>& list) {
  TypeLists& t = own_type_lists();
  size_t out = 0;
  for (uint32_t i : list) {
    ++testing::work().delete_purge_steps;
    if (i == kNoIndex) continue;
    if (i < t.pos.size()) t.pos[i] = static_cast<uint32_t>(out);
    list[out++] = i;
  }
  list.resize(out);
  t.dead.erase(type);
}

void DirGraph::unfile_from_indexes(Symbol type, const TypeRemoval& r) {
  if (auto pi = property_indices_.find(type); pi != property_indices_.end()) {
    size_t k = 0;
    for (auto& [prop, index] : pi->second) {
      // While a bulk write is pending a node may be filed under its value from before it.
      if (bulk_) {
        index.remove_nodes(r.removed);
        continue;
      }
      for (const Value& v : r.values[k++]) {
        testing::work().delete_purge_steps += index.list_length(v);
        index.remove_nodes_from(v, r.removed);
      }
    }
  }
  if (auto ci = composite_indices_.find(type); ci != composite_indices_.end()) {
    size_t k = 0;
    for (auto& [props, index] : ci->second) index.remove_nodes(r.removed, r.lists[k++]);
  }
}

void DirGraph::repair_id_index(Symbol type,
                               std::span<const std::pair<uint32_t, NodeData>* const> gone) {
  try {
    repair_id_entries(type, gone);
  } catch (const std::bad_alloc&) {
    // An index that lists a removed node, or misses a remaining one, would
    // answer wrongly; without it, ids are looked up another way until it is
    // built again, and the removal, whole by now, goes on.
    id_indices_.erase(type);
  }
}

void DirGraph::repair_id_entries(Symbol type,
                                 std::span<const std::pair<uint32_t, NodeData>* const> gone) {
  auto it = id_indices_.find(type);
  if (it == id_indices_.end()) return;
  // A removed latest holder of a shared id hands its entry to the next earlier holder, which
  // the index chains behind it: no walk of the type list.
  for (const auto* entry : gone) it->second.erase_entry(entry->second.id, entry->first);
}

}  // namespace mavel::schema
