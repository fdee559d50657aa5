// Removing nodes: the slots, then the derived tables, at a cost that follows the removed nodes
// and not the size of their type.
//
// A removed node's entry in its type list becomes a kNoIndex mark at the position the store
// keeps for each slot, so the list keeps its order and nothing walks it; a list is compacted
// when half of it is marks, which keeps the work per removal constant on average. Property
// and composite indexes are purged under the removed nodes' own values, the id index under
// their own ids.

#include <algorithm>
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

void DirGraph::remove_slots(std::span<const uint32_t> nodes,
                            std::vector<std::pair<uint32_t, NodeData>>& gone) {
  // The tables that sort the nodes by type are filled before the first node
  // leaves: a failed allocation then leaves the store as it was, not with
  // nodes gone from the graph but still listed by their type.
  util::SafeHashMap<Symbol, util::SafeHashSet<uint32_t>> by_type;
  for (uint32_t i : nodes) {
    const NodeData* n = graph_.node(i);
    if (n == nullptr) continue;  // dead
    by_type[n->node_type].insert(i);
  }
  if (!by_type.empty()) own_type_lists();
  gone.reserve(gone.size() + nodes.size());
  for (uint32_t i : nodes) {
    if (graph_.node(i) == nullptr) continue;  // named twice
    std::optional<NodeData> data = graph_.remove_node(i);
    key_lookups_.on_removed(*this, i, *data);
    gone.emplace_back(i, std::move(*data));
  }
  // The rows are freed last: the index upkeep below reads the removed nodes' values.
  for (auto& [type, removed] : by_type) {
    std::vector<const std::pair<uint32_t, NodeData>*> of_type;
    for (const auto& entry : gone) {
      if (removed.contains(entry.first)) of_type.push_back(&entry);
    }
    unlist_from_type(type, removed);
    unfile_from_indexes(type, of_type, removed);
    repair_id_index(type, of_type);
  }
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

void DirGraph::unfile_from_indexes(Symbol type,
                                   std::span<const std::pair<uint32_t, NodeData>* const> gone,
                                   const absl::flat_hash_set<uint32_t>& removed) {
  auto pi = property_indices_.find(type);
  if (pi != property_indices_.end()) {
    for (auto& [prop, index] : pi->second) {
      // While a bulk write is pending a node may be filed under its value from before it.
      if (bulk_) {
        index.remove_nodes(removed);
        continue;
      }
      // NaN never equals itself, so it stays out of the set of values seen (the index files
      // NaN apart, and purging it twice is harmless).
      absl::flat_hash_set<Value> values;
      for (const auto* entry : gone) {
        PropRef v = props(entry->second).get(prop);
        if (!v || (!is_unfindable_key(*v) && !values.insert(*v).second)) continue;
        testing::work().delete_purge_steps += index.list_length(*v);
        index.remove_nodes_from(*v, removed);
      }
    }
  }
  auto ci = composite_indices_.find(type);
  if (ci != composite_indices_.end()) {
    for (auto& [props, index] : ci->second) index.remove_nodes(removed);
  }
}

void DirGraph::repair_id_index(Symbol type,
                               std::span<const std::pair<uint32_t, NodeData>* const> gone) {
  auto it = id_indices_.find(type);
  if (it == id_indices_.end()) return;
  IdIndex& index = it->second;
  std::vector<const Value*> orphaned;
  for (const auto* entry : gone) {
    if (index.erase_entry(entry->second.id, entry->first)) orphaned.push_back(&entry->second.id);
  }
  // Unless two live nodes ever shared an id, no remaining node holds an erased one.
  if (orphaned.empty() || !index.shares_ids()) return;
  // Each orphaned id falls back to the latest remaining node holding it, which
  // costs a walk of the type list; past a few ids a rebuild is cheaper.
  if (orphaned.size() > 8) {
    id_indices_.erase(it);
    return;
  }
  const std::vector<uint32_t>* list = nodes_of_type(type);
  if (list == nullptr) return;
  for (const Value* id : orphaned) {
    for (auto j = list->rbegin(); j != list->rend(); ++j) {
      const NodeData* n = graph_.node(*j);
      if (n != nullptr && n->node_type == type && n->id == *id) {
        index.assign(*id, *j, graph_);
        break;
      }
    }
  }
}

}  // namespace mavel::schema
