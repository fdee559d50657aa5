// Property and composite equality indexes: the tables and their upkeep.

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "graph/schema/schema.h"

namespace mavel::schema {
namespace {

// Removes every occurrence of `node`; returns how many were removed.
size_t erase_all(NodeList& list, uint32_t node) {
  // std::remove shifts the kept elements forward in their order, and the gap between the old end
  // and the new logical end is the removed count. Example: {3, 7, 3, 9} with node 3 keeps {7, 9},
  // the new end sits at index 2, and 4 - 2 = 2 are removed.
  auto end = std::remove(list.begin(), list.end(), node);
  size_t removed = static_cast<size_t>(list.end() - end);
  list.erase(end, list.end());
  return removed;
}

// Same shape as erase_all, but each element is tested by a predicate, so a whole set of nodes
// leaves a list in one pass with the survivors in their original order.
template <typename Pred>
size_t erase_matching(NodeList& list, Pred pred) {
  auto end = std::remove_if(list.begin(), list.end(), pred);
  size_t removed = static_cast<size_t>(list.end() - end);
  list.erase(end, list.end());
  return removed;
}

// Symbols for a property list; nothing when a name was never interned (then
// no index can hold it).
std::optional<std::vector<Symbol>> find_symbols(std::span<const std::string> names) {
  // Stops at the first name that has no symbol, so one unknown name makes the whole list absent.
  // Example: {"age", "zzz"} with no symbol for "zzz" gives nullopt, and the caller then reports no
  // index.
  std::vector<Symbol> out;
  out.reserve(names.size());
  for (const std::string& n : names) {
    std::optional<Symbol> s = Symbol::find(n);
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

// Builds a Symbol from every name, keeping the caller's order; that order becomes part of the
// stored property list and of the map key it is filed under.
std::vector<Symbol> intern_all(std::span<const std::string> names) {
  std::vector<Symbol> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.emplace_back(n);
  return out;
}

// Gives property lists back as text, both for callers and for the byte-order tie-break between
// candidate indexes.
std::vector<std::string> texts_of(std::span<const Symbol> symbols) {
  std::vector<std::string> out;
  out.reserve(symbols.size());
  for (Symbol s : symbols) out.push_back(s.str());
  return out;
}

// The tables behind `tables` made this holder's own: made on first use, copied while
// another index shares them.
template <typename T>
T& own_tables(std::shared_ptr<T>& tables) {
  // Copy-on-write: a null pointer gets fresh empty tables, shared tables are deep-copied before
  // any write, and sole-held tables are written in place.
  if (tables == nullptr) {
    tables = std::make_shared<T>();
  } else if (tables.use_count() > 1) {
    // A failed copy throws before anything changed.
    tables = std::make_shared<T>(*tables);
  } else {
    // The last other holder let go with a release: its reads happen before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  // After any branch this holder is the only one holding the tables, so writes through the
  // returned reference reach no other index.
  return *tables;
}

}  // namespace

// ---- PropertyIndex -------------------------------------------------------------

const PropertyIndex::Tables& PropertyIndex::empty_tables() {
  // A function-local static, built once on first call and never written, so every caller gets this
  // same empty instance.
  static const Tables empty;
  return empty;
}

// Every writer in this class goes through own() before changing anything, which keeps writes away
// from tables another index still holds.
PropertyIndex::Tables& PropertyIndex::own() { return own_tables(tables_); }

// The old key's list only loses the node, which allocates nothing: only the new filing
// needs room.
PropertyIndex::Filing PropertyIndex::ready_refile([[maybe_unused]] const Value* old_key,
                                                  const Value* new_key) {
  Filing filing;
  // own() runs before the early return so that commit_refile, which writes through tables_
  // directly, finds the tables unshared even for a pure removal.
  Tables& t = own();
  if (new_key == nullptr) return filing;  // a removal allocates nothing
  // Keys that is_unfindable_key marks cannot be found by equality, so they are counted per node in
  // nan_filings instead of listed under a key; room is made there.
  if (is_unfindable_key(*new_key)) {
    util::room_for_one_more(t.nan_filings);
  } else if (auto it = t.entries.find(*new_key); it != t.entries.end()) {
    // The key already has a list: one more slot is reserved so the later push_back cannot
    // reallocate.
    it->second.reserve(it->second.size() + 1);
  } else {
    // A new key is copied now, while a failure still changes nothing, and the map gets room for
    // one more entry so the later try_emplace only moves the copy in.
    filing.key.emplace(*new_key);
    util::room_for_one_more(t.entries);
  }
  return filing;
}

// total counts every filing, NaN ones included, and nan_total counts only the NaN ones. Example: a
// node filed twice under NaN has count 2 in nan_filings and adds 2 to both totals.
void PropertyIndex::append_readied(Tables& t, Filing& filing, const Value& key, uint32_t node) {
  if (is_unfindable_key(key)) {
    auto it = t.nan_filings.find(node);
    if (it != t.nan_filings.end()) {
      ++it->second;
    } else {
      t.nan_filings.try_emplace(node, 1u);
    }
    ++t.nan_total;
  } else if (auto it = t.entries.find(key); it != t.entries.end()) {
    it->second.push_back(node);
  } else {
    // filing.key is set exactly when ready_refile found no list for this key, so the dereference
    // needs no other insert of the same key between readying and commit.
    t.entries.try_emplace(std::move(*filing.key), NodeList{node});
  }
  ++t.total;
}

void PropertyIndex::append(const Value& key, uint32_t node) {
  // No duplicate check: appending the same node twice under one key lists it twice and adds 2 to
  // total.
  Filing filing = ready_refile(nullptr, &key);
  append_readied(*tables_, filing, key, node);
}

// The new filing is made before the old one goes, so a failed allocation
// leaves the node filed where it was.
void PropertyIndex::refile(const Value* old_key, const Value& new_key, uint32_t node) {
  Filing filing = ready_refile(old_key, &new_key);
  commit_refile(filing, old_key, &new_key, node);
}

// The caller must have run ready_refile with the same keys first; that call unshared the tables
// and made the room each branch below writes into.
void PropertyIndex::commit_refile(Filing& filing, const Value* old_key, const Value* new_key,
                                  uint32_t node) {
  Tables& t = *tables_;  // made this index's own by ready_refile
  // No new key means a removal: only the old filing goes.
  if (new_key == nullptr) {
    if (old_key != nullptr) remove_node_from(*old_key, node);
    return;
  }
  // No old key: a plain append into the readied room.
  if (old_key == nullptr) {
    append_readied(t, filing, *new_key, node);
    return;
  }
  if (is_unfindable_key(*old_key) && is_unfindable_key(*new_key)) {
    // All the node's NaN filings become one.
    auto it = t.nan_filings.find(node);
    // An old NaN key with no NaN count recorded for this node is treated as a fresh filing.
    if (it == t.nan_filings.end()) {
      append_readied(t, filing, *new_key, node);
      return;
    }
    // Example: a count of 3 drops both totals by 2 and leaves the node counted once.
    t.nan_total -= it->second - 1;
    t.total -= it->second - 1;
    it->second = 1;
    return;
  }
  if (!is_unfindable_key(*new_key) && *old_key == *new_key) {
    // The same list: the node leaves it and goes back at the end, into the
    // room it left.
    auto it = t.entries.find(*new_key);
    // Example: list {4, 9, 4} and node 4: both copies are removed, the node goes back once at the
    // end giving {9, 4}, and total drops by 2 - 1 = 1.
    size_t removed = it == t.entries.end() ? 0 : erase_all(it->second, node);
    // The node was not in the list after all, so it is filed as new.
    if (removed == 0) {
      append_readied(t, filing, *new_key, node);
      return;
    }
    it->second.push_back(node);
    t.total -= removed - 1;
    return;
  }
  // Different keys: the new filing goes in first. When the old key is NaN, remove_node_from drops
  // every NaN filing of the node.
  append_readied(t, filing, *new_key, node);
  remove_node_from(*old_key, node);
}

const NodeList* PropertyIndex::find(const Value& key) const {
  // Lookups of a NaN key always give nothing, even though such filings are counted.
  if (is_unfindable_key(key)) return nullptr;
  auto it = t().entries.find(key);
  return it == t().entries.end() ? nullptr : &it->second;
}

void PropertyIndex::remove_node_from(const Value& key, uint32_t node) {
  // own() runs even when the key turns out to be absent, so the call can unshare tables without
  // changing them.
  Tables& t = own();
  if (is_unfindable_key(key)) {
    drop_nan_filings(t, node);
    return;
  }
  auto it = t.entries.find(key);
  if (it == t.entries.end()) return;
  t.total -= erase_all(it->second, node);
  // A list left empty takes its key out of the map, so find then reports the key as absent rather
  // than giving an empty list.
  if (it->second.empty()) t.entries.erase(it);
}

void PropertyIndex::remove_nodes(const absl::flat_hash_set<uint32_t>& nodes) {
  // Returns before own(), so an empty set leaves shared tables shared.
  if (nodes.empty()) return;
  Tables& t = own();
  auto pred = [&](uint32_t i) { return nodes.contains(i); };
  // Every list is scanned once, so the cost grows with the total number of filings, not with the
  // size of nodes.
  for (auto it = t.entries.begin(); it != t.entries.end();) {
    t.total -= erase_matching(it->second, pred);
    if (it->second.empty()) {
      // The iterator is advanced before the old position is erased, so the loop carries on from
      // the next entry.
      t.entries.erase(it++);
    } else {
      ++it;
    }
  }
  // NaN filings live outside entries, so they are dropped node by node, but only when any exist.
  if (!t.nan_filings.empty()) {
    for (uint32_t node : nodes) drop_nan_filings(t, node);
  }
}

void PropertyIndex::remove_nodes_from(const Value& key,
                                      const absl::flat_hash_set<uint32_t>& nodes) {
  Tables& t = own();
  // A NaN key drops all NaN filings of each listed node, whatever count each had.
  if (is_unfindable_key(key)) {
    for (uint32_t node : nodes) drop_nan_filings(t, node);
    return;
  }
  auto it = t.entries.find(key);
  if (it == t.entries.end()) return;
  t.total -= erase_matching(it->second, [&](uint32_t i) { return nodes.contains(i); });
  if (it->second.empty()) t.entries.erase(it);
}

// Both totals lose the node's whole count. Example: a count of 2 lowers nan_total and total by 2
// each, and the node's record goes.
void PropertyIndex::drop_nan_filings(Tables& t, uint32_t node) {
  auto it = t.nan_filings.find(node);
  if (it == t.nan_filings.end()) return;
  t.nan_total -= it->second;
  t.total -= it->second;
  t.nan_filings.erase(it);
}

IndexStats PropertyIndex::stats() const {
  IndexStats s;
  s.unique_values = distinct_values();
  s.total_entries = t().total;
  // Example: 6 filings over 3 distinct values give 2.0; no distinct values gives 0.0 instead of a
  // division by zero.
  s.avg_entries_per_value =
      s.unique_values == 0 ? 0.0 : static_cast<double>(s.total_entries) / s.unique_values;
  return s;
}

// ---- CompositeIndex ------------------------------------------------------------

const CompositeIndex::Tables& CompositeIndex::empty_tables() {
  static const Tables empty;
  return empty;
}

CompositeIndex::Tables& CompositeIndex::own() { return own_tables(tables_); }

// Freed slots are reused last-freed first, so entries only grows and ids stay fixed for by_key and
// node_entries. Example: free_entries {2, 5} gives id 5.
uint32_t CompositeIndex::new_entry(Tables& t, CompositeValue key) {
  uint32_t id;
  if (!t.free_entries.empty()) {
    id = t.free_entries.back();
    t.free_entries.pop_back();
  } else {
    id = static_cast<uint32_t>(t.entries.size());
    t.entries.emplace_back();
  }
  t.entries[id].key = std::move(key);
  t.entries[id].live = true;
  ++t.live_entries;
  return id;
}

// Precondition: id is a live entry. Only findable keys ever got a by_key mapping, so only they are
// erased from it; the node list's memory is released while the slot stays for reuse.
void CompositeIndex::free_entry(Tables& t, uint32_t id) {
  Entry& e = t.entries[id];
  if (!is_unfindable_key(e.key)) t.by_key.erase(e.key);
  e.key.clear();
  e.nodes.clear();
  e.nodes.shrink_to_fit();
  e.live = false;
  --t.live_entries;
  // Callers that may free entries reserve room in free_entries beforehand, so this push_back has
  // room made for it.
  t.free_entries.push_back(id);
}

// Everything that allocates comes before the first change, so a failed
// allocation leaves the index as it was.
uint32_t CompositeIndex::append(const CompositeValue& key, uint32_t node) {
  Filing filing = ready_append(key, node);
  return commit_append(filing, node);
}

CompositeIndex::Filing CompositeIndex::ready_append(const CompositeValue& key, uint32_t node) {
  Filing f;
  // filed marks a readied append; a default Filing left unfiled means the node is to be unfiled.
  f.filed = true;
  Tables& t = own();
  const bool findable = !is_unfindable_key(key);
  auto found = findable ? t.by_key.find(key) : t.by_key.end();
  // An unfindable key never matches an existing entry, so every such filing gets its own entry.
  // Example: two nodes with NaN in a key get two separate entries.
  f.fresh = found == t.by_key.end();
  if (f.fresh) {
    f.entry_key.emplace(key);
    // Room for a new slot is needed only when no freed slot can be reused.
    if (t.free_entries.empty()) util::room_for_more_items(t.entries, 1);
    if (findable) {
      // Only findable keys get a by_key mapping, so only they need a second copy of the key and
      // room in that map.
      f.table_key.emplace(key);
      util::room_for_one_more(t.by_key);
    }
  } else {
    f.found = found->second;
    NodeList& list = t.entries[f.found].nodes;
    list.reserve(list.size() + 1);
  }
  // node_entries maps each node to the ids of the entries that list it; room is made for the
  // node's record or for one more id in it.
  auto where = t.node_entries.find(node);
  if (where == t.node_entries.end()) {
    util::room_for_one_more(t.node_entries);
  } else {
    where->second.reserve(where->second.size() + 1);
  }
  return f;
}

uint32_t CompositeIndex::commit_append(Filing& f, uint32_t node) {
  Tables& t = *tables_;  // made this index's own by ready_append
  // A fresh entry is created and then registered in by_key, both into room readied before.
  uint32_t id = f.fresh ? new_entry(t, std::move(*f.entry_key)) : f.found;
  if (f.table_key) t.by_key.try_emplace(std::move(*f.table_key), id);
  t.entries[id].nodes.push_back(node);
  ++t.total;
  auto& ids = t.node_entries[node];
  // An id is recorded once per node even when the node is listed twice in that entry.
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  return id;
}

// The new filing is made before the old ones go, and the room the removals
// need is made before either, so a failed allocation leaves the node filed
// where it was.
void CompositeIndex::refile(uint32_t node, const CompositeValue* key) {
  Filing filing = ready_refile(node, key);
  commit_refile(filing, node);
}

CompositeIndex::Filing CompositeIndex::ready_refile(uint32_t node, const CompositeValue* key) {
  // The old ids are copied rather than referenced, because commit_append adds to that same vector
  // and commit_refile then clears it.
  absl::InlinedVector<uint32_t, 1> old;
  Tables& t = own();
  if (auto where = t.node_entries.find(node); where != t.node_entries.end()) old = where->second;
  // Each old entry may be freed, so room is made for one free slot per old id.
  util::room_for_more_items(t.free_entries, old.size());
  // A null key gives a default Filing whose filed flag is false, which commit_refile treats as
  // unfiling.
  Filing f = key != nullptr ? ready_append(*key, node) : Filing{};
  f.old = std::move(old);
  return f;
}

void CompositeIndex::commit_refile(Filing& f, uint32_t node) {
  Tables& t = *tables_;  // made this index's own by ready_refile
  if (!f.filed) {
    unfile(t, node);
    return;
  }
  // Example: node n in entry 3 under key K, refiled to K: commit_append finds entry 3, lists n a
  // second time and raises total by 1; the loop then removes both copies, lowers total by 1 and
  // lists n once at the end.
  uint32_t kept = commit_append(f, node);
  for (uint32_t id : f.old) {
    if (id == kept) {
      // The same list: the node leaves it and goes back at the end, into
      // the room it left.
      t.total -= erase_all(t.entries[id].nodes, node) - 1;
      t.entries[id].nodes.push_back(node);
      continue;
    }
    // An old entry other than the kept one loses the node and is freed when left empty. Example: n
    // moves from entry 3 to a fresh entry 7; entry 3 loses n and is freed if n was its last node.
    t.total -= erase_all(t.entries[id].nodes, node);
    if (t.entries[id].nodes.empty()) free_entry(t, id);
  }
  // The record is reset to the kept entry alone; old ids other than kept no longer list the node.
  auto& ids = t.node_entries[node];
  ids.clear();
  ids.push_back(kept);
}

const NodeList* CompositeIndex::find(const CompositeValue& key) const {
  // Unfindable keys have no by_key mapping, so looking one up always gives nothing.
  if (is_unfindable_key(key)) return nullptr;
  auto it = t().by_key.find(key);
  return it == t().by_key.end() ? nullptr : &t().entries[it->second].nodes;
}

void CompositeIndex::remove_node(uint32_t node) {
  // The read-only check comes first, so a node this index does not hold leaves shared tables
  // shared.
  if (!t().node_entries.contains(node)) return;
  unfile(own(), node);
}

void CompositeIndex::unfile(Tables& t, uint32_t node) {
  auto it = t.node_entries.find(node);
  if (it == t.node_entries.end()) return;
  // Each entry holding the node loses every copy of it and is freed when left empty, before the
  // node's record goes.
  for (uint32_t id : it->second) {
    t.total -= erase_all(t.entries[id].nodes, node);
    if (t.entries[id].nodes.empty()) free_entry(t, id);
  }
  t.node_entries.erase(it);
}

void CompositeIndex::remove_nodes(const absl::flat_hash_set<uint32_t>& nodes) {
  // Readies first, so the room the freed entries need is made before anything changes.
  remove_nodes(nodes, ready_removals(nodes));
}

util::SafeHashSet<uint32_t> CompositeIndex::ready_removals(
    const absl::flat_hash_set<uint32_t>& nodes) {
  // Gathers each entry holding any of the nodes once, reading through t() so that nothing is
  // copied unless a list is found.
  util::SafeHashSet<uint32_t> lists;
  for (uint32_t node : nodes) {
    auto it = t().node_entries.find(node);
    if (it == t().node_entries.end()) continue;
    for (uint32_t id : it->second) lists.insert(id);
  }
  // An index holding none of the nodes is left alone (and stays shared).
  if (!lists.empty()) util::room_for_more_items(own().free_entries, lists.size());
  return lists;
}

void CompositeIndex::remove_nodes(const absl::flat_hash_set<uint32_t>& nodes,
                                  const absl::flat_hash_set<uint32_t>& lists) {
  // Every listed node is in some list: without lists there is nothing to remove.
  if (lists.empty()) return;
  Tables& t = own();  // made this index's own by ready_removals
  // Node records go first; then each gathered list is filtered once. Example: nodes {1, 2} in
  // entry 4 listing {1, 2, 5} lower total by 2 and leave {5}, which stays live.
  for (uint32_t node : nodes) t.node_entries.erase(node);
  for (uint32_t id : lists) {
    t.total -= erase_matching(t.entries[id].nodes, [&](uint32_t i) { return nodes.contains(i); });
    if (t.entries[id].nodes.empty()) free_entry(t, id);
  }
}

CompositeIndexStats CompositeIndex::stats() const {
  CompositeIndexStats s;
  // Freed slots are not counted; each NaN-bearing key has its own entry, so each counts as one
  // combination.
  s.unique_combinations = t().live_entries;
  s.total_entries = t().total;
  s.avg_entries_per_combination =
      s.unique_combinations == 0
          ? 0.0
          : static_cast<double>(s.total_entries) / static_cast<double>(s.unique_combinations);
  return s;
}

// ---- Building ------------------------------------------------------------------

PropertyIndex DirGraph::build_property_index(Symbol type, Symbol property) const {
  // Nodes whose slot is empty or whose type no longer matches are skipped; nodes lacking the
  // property are not filed, and each key's list follows the order of the type's node list.
  PropertyIndex index;
  const std::vector<uint32_t>* list = nodes_of_type(type);
  if (list == nullptr) return index;
  for (uint32_t i : *list) {
    const NodeData* n = graph_.node(i);
    if (n == nullptr || n->node_type != type) continue;
    if (PropRef v = this->props(*n).get(property)) index.append(*v, i);
  }
  return index;
}

CompositeIndex DirGraph::build_composite_index(Symbol type,
                                               std::span<const Symbol> properties) const {
  CompositeIndex index;
  const std::vector<uint32_t>* list = nodes_of_type(type);
  if (list == nullptr) return index;
  for (uint32_t i : *list) {
    const NodeData* n = graph_.node(i);
    if (n == nullptr || n->node_type != type) continue;
    // The key follows the index's property order; an all-null key is not filed, but a key with
    // only some nulls is, with nulls in those places.
    CompositeValue key = composite_value_of(this->props(*n), properties);
    if (!all_null(key)) index.append(key, i);
  }
  return index;
}

// ---- Property index operations ----------------------------------------------

size_t DirGraph::create_index(std::string_view node_type, std::string_view property) {
  Symbol type(node_type);
  Symbol prop(property);
  // The index is fully built before insert_or_assign, so an existing index for the pair is
  // replaced only once the new one exists, and a failed build leaves it in place.
  PropertyIndex index = build_property_index(type, prop);
  size_t distinct = index.distinct_values();
  property_indices_[type].insert_or_assign(prop, std::move(index));
  return distinct;
}

bool DirGraph::drop_index(std::string_view node_type, std::string_view property) {
  // Symbol::find leaves names it does not know uninterned; an unknown name cannot name an index,
  // so the answer is false.
  std::optional<Symbol> type = Symbol::find(node_type);
  std::optional<Symbol> prop = Symbol::find(property);
  if (!type || !prop) return false;
  auto it = property_indices_.find(*type);
  if (it == property_indices_.end() || it->second.erase(*prop) == 0) return false;
  // has_indexes_for_type tests whether the type has a map at all, so an empty one left behind
  // would keep sending every write of that type down the upkeep path.
  if (it->second.empty()) property_indices_.erase(it);
  return true;
}

const PropertyIndex* DirGraph::get_property_index(std::string_view node_type,
                                                  std::string_view property) const {
  std::optional<Symbol> type = Symbol::find(node_type);
  std::optional<Symbol> prop = Symbol::find(property);
  if (!type || !prop) return nullptr;
  auto it = property_indices_.find(*type);
  if (it == property_indices_.end()) return nullptr;
  auto jt = it->second.find(*prop);
  return jt == it->second.end() ? nullptr : &jt->second;
}

bool DirGraph::has_index(std::string_view node_type, std::string_view property) const {
  return get_property_index(node_type, property) != nullptr;
}

std::optional<IndexStats> DirGraph::get_index_stats(std::string_view node_type,
                                                    std::string_view property) const {
  const PropertyIndex* index = get_property_index(node_type, property);
  if (index == nullptr) return std::nullopt;
  return index->stats();
}

std::optional<std::span<const uint32_t>> DirGraph::lookup_by_index_view(std::string_view node_type,
                                                                        std::string_view property,
                                                                        const Value& value) const {
  const PropertyIndex* index = get_property_index(node_type, property);
  if (index == nullptr) return std::nullopt;
  const NodeList* list = index->find(value);
  if (list == nullptr) return std::nullopt;
  // The span points into the index's own list, so it reflects the index only as it was at the
  // call; later upkeep can change or free that list.
  return std::span<const uint32_t>(list->data(), list->size());
}

std::optional<std::vector<uint32_t>> DirGraph::lookup_by_index(std::string_view node_type,
                                                               std::string_view property,
                                                               const Value& value) const {
  std::optional<std::span<const uint32_t>> view = lookup_by_index_view(node_type, property, value);
  if (!view) return std::nullopt;
  // Copied, so the result stays valid whatever happens to the index later.
  return std::vector<uint32_t>(view->begin(), view->end());
}

std::vector<std::pair<std::string, std::string>> DirGraph::list_property_indexes() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [type, by_prop] : property_indices_) {
    for (const auto& [prop, index] : by_prop) out.emplace_back(type.str(), prop.str());
  }
  // Sorted by type text and then property text, so the output does not follow hash-map order.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Composite index operations ----------------------------------------------

size_t DirGraph::create_composite_index(std::string_view node_type,
                                        std::span<const std::string> properties) {
  Symbol type(node_type);
  std::vector<Symbol> props = intern_all(properties);
  CompositeIndex index = build_composite_index(type, props);
  size_t distinct = index.distinct_values();
  // The property order is part of the map key: [a, b] and [b, a] are two separate indexes.
  composite_indices_[type].insert_or_assign(std::move(props), std::move(index));
  return distinct;
}

const CompositeIndex* DirGraph::get_composite_index(std::string_view node_type,
                                                    std::span<const std::string> properties) const {
  std::optional<Symbol> type = Symbol::find(node_type);
  std::optional<std::vector<Symbol>> props = find_symbols(properties);
  if (!type || !props) return nullptr;
  auto it = composite_indices_.find(*type);
  if (it == composite_indices_.end()) return nullptr;
  // Only an exact match in stored order is found here; find_matching_composite_index is the
  // order-free search.
  auto jt = it->second.find(*props);
  return jt == it->second.end() ? nullptr : &jt->second;
}

bool DirGraph::drop_composite_index(std::string_view node_type,
                                    std::span<const std::string> properties) {
  std::optional<Symbol> type = Symbol::find(node_type);
  std::optional<std::vector<Symbol>> props = find_symbols(properties);
  if (!type || !props) return false;
  auto it = composite_indices_.find(*type);
  if (it == composite_indices_.end() || it->second.erase(*props) == 0) return false;
  if (it->second.empty()) composite_indices_.erase(it);
  return true;
}

bool DirGraph::has_composite_index(std::string_view node_type,
                                   std::span<const std::string> properties) const {
  return get_composite_index(node_type, properties) != nullptr;
}

std::optional<CompositeIndexStats> DirGraph::get_composite_index_stats(
    std::string_view node_type, std::span<const std::string> properties) const {
  const CompositeIndex* index = get_composite_index(node_type, properties);
  if (index == nullptr) return std::nullopt;
  return index->stats();
}

std::optional<std::vector<uint32_t>> DirGraph::lookup_by_composite_index(
    std::string_view node_type, std::span<const std::string> properties,
    std::span<const Value> key) const {
  const CompositeIndex* index = get_composite_index(node_type, properties);
  if (index == nullptr) return std::nullopt;
  // The values must come in the index's stored property order.
  const NodeList* list = index->find(CompositeValue(key.begin(), key.end()));
  if (list == nullptr) return std::nullopt;
  return std::vector<uint32_t>(list->begin(), list->end());
}

std::optional<CompositeIndexMatch> DirGraph::find_matching_composite_index(
    std::string_view node_type, std::span<const std::string> properties) const {
  std::optional<Symbol> type = Symbol::find(node_type);
  // An empty query matches nothing.
  if (!type || properties.empty()) return std::nullopt;
  auto it = composite_indices_.find(*type);
  if (it == composite_indices_.end()) return std::nullopt;
  std::vector<std::string_view> query(properties.begin(), properties.end());
  // Sorted once so the equality test and binary_search below can use it.
  std::sort(query.begin(), query.end());

  // Best candidate: exact beats subset, then more properties, then the
  // smaller stored list in byte order.
  const std::vector<Symbol>* best = nullptr;
  bool best_exact = false;
  std::vector<std::string> best_texts;
  for (const auto& [props, index] : it->second) {
    // An empty property list would be a subset of every query, so it is never picked.
    if (props.empty()) continue;
    std::vector<std::string_view> sorted;
    sorted.reserve(props.size());
    for (Symbol p : props) sorted.push_back(p.view());
    std::sort(sorted.begin(), sorted.end());
    bool exact = sorted == query;
    // Example: query {b, a, c}: an index [c, a, b] sorts to [a, b, c] and is exact, [a, b] is a
    // subset, and [a, d] is skipped.
    bool subset = exact || std::all_of(sorted.begin(), sorted.end(), [&](std::string_view p) {
                    return std::binary_search(query.begin(), query.end(), p);
                  });
    if (!subset) continue;
    std::vector<std::string> texts = texts_of(props);
    bool better;
    if (best == nullptr) {
      better = true;
    } else if (exact != best_exact) {
      better = exact;
    } else if (props.size() != best->size()) {
      better = props.size() > best->size();
    } else {
      // The byte-order tie-break compares lists in stored order, not sorted order: [a, b] beats
      // [a, c].
      better = texts < best_texts;
    }
    if (better) {
      best = &props;
      best_exact = exact;
      best_texts = std::move(texts);
    }
  }
  if (best == nullptr) return std::nullopt;
  // Carries the type text, the chosen index's properties in stored order, and whether the match
  // was exact.
  return CompositeIndexMatch{type->str(), std::move(best_texts), best_exact};
}

std::vector<std::pair<std::string, std::vector<std::string>>> DirGraph::list_composite_indexes()
    const {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& [type, by_props] : composite_indices_) {
    for (const auto& [props, index] : by_props) out.emplace_back(type.str(), texts_of(props));
  }
  // Sorted by type text and then by the property list texts, so the output does not follow
  // hash-map order.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- Per-node upkeep -----------------------------------------------------------

bool DirGraph::has_indexes_for_type(Symbol type) const {
  // Most stores have no index at all; every property write asks this.
  if (property_indices_.empty() && composite_indices_.empty()) return false;
  // True for any type with a property or composite index map, whatever properties those indexes
  // cover.
  return property_indices_.contains(type) || composite_indices_.contains(type);
}

bool DirGraph::indexes_property(Symbol type, Symbol property) const {
  if (!has_indexes_for_type(type)) return false;
  // An open bulk upkeep notes every write to an indexed type and settles them at its end.
  if (bulk_) return true;
  if (auto pi = property_indices_.find(type);
      pi != property_indices_.end() && pi->second.contains(property)) {
    return true;
  }
  auto ci = composite_indices_.find(type);
  if (ci == composite_indices_.end()) return false;
  // A composite index covers the property if the property appears anywhere in its list.
  return std::ranges::any_of(ci->second, [&](const auto& entry) {
    return std::ranges::find(entry.first, property) != entry.first.end();
  });
}

bool DirGraph::has_indexes_for_type(std::string_view node_type) const {
  // A type name never interned cannot have indexes, and looking it up interns nothing.
  std::optional<Symbol> type = Symbol::find(node_type);
  return type && has_indexes_for_type(*type);
}

void DirGraph::update_property_indices_for_add(std::string_view node_type, uint32_t node) {
  std::optional<Symbol> type = Symbol::find(node_type);
  const NodeData* n = graph_.node(node);
  if (!type || n == nullptr) return;
  const NodeProps values = this->props(*n);
  // Every filing is readied before the first is made: a failed allocation leaves the node
  // filed in no index rather than in some.
  struct Single {
    PropertyIndex* index;
    // The value stays beside its filing, so commit files exactly the value the filing was readied
    // for.
    PropRef value;
    PropertyIndex::Filing filing;
  };
  struct Composite {
    CompositeIndex* index;
    CompositeIndex::Filing filing;
  };
  // Held inline for the usual few indexes of a type: a load files every node it adds, and
  // a node it added stays in even when its filing fails.
  absl::InlinedVector<Single, 4> singles;
  absl::InlinedVector<Composite, 2> composites;
  if (auto pi = property_indices_.find(*type); pi != property_indices_.end()) {
    // Properties the node lacks are skipped, matching build_property_index.
    singles.reserve(pi->second.size());
    for (auto& [prop, index] : pi->second) {
      PropRef v = values.get(prop);
      if (!v) continue;
      // No old key: the filing is readied as a fresh append.
      PropertyIndex::Filing filing = index.ready_refile(nullptr, v.get());
      singles.push_back({&index, std::move(v), std::move(filing)});
    }
  }
  if (auto ci = composite_indices_.find(*type); ci != composite_indices_.end()) {
    composites.reserve(ci->second.size());
    for (auto& [props, index] : ci->second) {
      CompositeValue key = composite_value_of(values, props);
      // All-null keys are skipped, as in build_composite_index, so built and upkept indexes agree.
      if (!all_null(key)) composites.push_back({&index, index.ready_append(key, node)});
    }
  }
  // Commits write into room already readied, in the same order the indexes were readied.
  for (Single& s : singles) s.index->commit_refile(s.filing, nullptr, s.value.get(), node);
  for (Composite& c : composites) c.index->commit_append(c.filing, node);
}

void DirGraph::upkeep_set(Symbol type, uint32_t node, Symbol property, const Value* old_value,
                          const Value& new_value) {
  if (bulk_) {
    // Only the old value is noted; the bulk upkeep reads the new state when it settles.
    bulk_->note(type, node, property, old_value);
    return;
  }
  PropertyIndex* index = nullptr;
  if (auto pi = property_indices_.find(type); pi != property_indices_.end()) {
    if (auto jt = pi->second.find(property); jt != pi->second.end()) index = &jt->second;
  }
  if (index != nullptr) index->refile(old_value, new_value, node);
  // Composite upkeep runs after the property index has moved, so a failure there has to undo that
  // move.
  try {
    refile_composites(type, node, property);
  } catch (...) {
    // Back under the old value, so a caller that restores the property
    // finds this index in step with it.
    if (index != nullptr) {
      if (old_value != nullptr) {
        // Refiling from the new value back to the old one puts the node back under its old key.
        index->refile(&new_value, *old_value, node);
      } else {
        // The node had no old value, so undoing means taking it out of the new value's list.
        index->remove_node_from(new_value, node);
      }
    }
    throw;
  }
}

void DirGraph::upkeep_remove(Symbol type, uint32_t node, Symbol property, const Value& old_value) {
  if (bulk_) {
    bulk_->note(type, node, property, &old_value);
    return;
  }
  // The single-property index loses the node first; composite keys are then rebuilt from the node
  // as it now stands.
  auto pi = property_indices_.find(type);
  if (pi != property_indices_.end()) {
    auto jt = pi->second.find(property);
    if (jt != pi->second.end()) jt->second.remove_node_from(old_value, node);
  }
  refile_composites(type, node, property);
}

// Keys are built from the node's stored properties, so the property change must already be applied
// to the node when this runs.
void DirGraph::refile_composites(Symbol type, uint32_t node, Symbol property) {
  auto ci = composite_indices_.find(type);
  if (ci == composite_indices_.end()) return;
  const NodeData* n = graph_.node(node);
  if (n == nullptr) return;
  for (auto& [props, index] : ci->second) {
    // Only indexes whose list includes the changed property are touched.
    if (std::find(props.begin(), props.end(), property) == props.end()) continue;
    CompositeValue key = composite_value_of(this->props(*n), props);
    // Example: over [a, b] with only a = 1 set, removing a gives an all-null key, so the node
    // leaves that index.
    index.refile(node, all_null(key) ? nullptr : &key);
  }
}

void DirGraph::update_property_indices_for_set(std::string_view node_type, uint32_t node,
                                               std::string_view property, const Value* old_value,
                                               const Value& new_value) {
  std::optional<Symbol> type = Symbol::find(node_type);
  std::optional<Symbol> prop = Symbol::find(property);
  // A name never interned cannot be in any index, so there is nothing to update.
  if (!type || !prop) return;
  upkeep_set(*type, node, *prop, old_value, new_value);
}

void DirGraph::update_property_indices_for_remove(std::string_view node_type, uint32_t node,
                                                  std::string_view property,
                                                  const Value& old_value) {
  std::optional<Symbol> type = Symbol::find(node_type);
  std::optional<Symbol> prop = Symbol::find(property);
  // A name never interned cannot be in any index, so there is nothing to remove.
  if (!type || !prop) return;
  upkeep_remove(*type, node, *prop, old_value);
}

void DirGraph::update_composite_indices_for_property_change(std::string_view node_type,
                                                            uint32_t node,
                                                            std::string_view property) {
  std::optional<Symbol> type = Symbol::find(node_type);
  std::optional<Symbol> prop = Symbol::find(property);
  if (!type || !prop) return;
  // Only composite indexes are refiled here; single-property indexes are left as they are.
  refile_composites(*type, node, *prop);
}

}  // namespace mavel::schema
