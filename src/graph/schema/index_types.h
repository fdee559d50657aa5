#pragma once
// The equality index tables kept by the graph store (see graph/schema/schema.h).
//
// An index maps a key (one Value, or a tuple of Values) to the ordered list
// of node indices filed under it. Keys compare by Value equality: same kind
// and equal payload, so Int64 30 and Float64 30.0 are different keys. A key
// that equals nothing (a Float64 NaN, or a tuple holding one) is filed in a
// side list of its own: each such filing counts as a distinct key, can never
// be found, and does not crowd a hash bucket (NaNs all hash alike).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "datatypes/values/values.h"
#include "util/safe_growth.h"

namespace mavel::schema {

using values::Value;

// The node indices filed under one key, in filing order (duplicates possible).
using NodeList = absl::InlinedVector<uint32_t, 4>;

// One tuple of values of a composite index, in the index's property order; a
// property the node lacks counts as Null. Equal when equal element by element.
using CompositeValue = std::vector<Value>;

// True when `v` equals no value at all (a Float64 NaN).
inline bool is_unfindable_key(const Value& v) {
  return v.kind() == Value::Kind::Float64 && v.as_float64() != v.as_float64();
}
inline bool is_unfindable_key(const CompositeValue& key) {
  for (const Value& v : key) {
    if (is_unfindable_key(v)) return true;
  }
  return false;
}

// Statistics of one property index.
struct IndexStats {
  uint64_t unique_values = 0;
  uint64_t total_entries = 0;
  double avg_entries_per_value = 0.0;
};

// Statistics of one composite index.
struct CompositeIndexStats {
  uint64_t unique_combinations = 0;
  uint64_t total_entries = 0;
  double avg_entries_per_combination = 0.0;
};

// Single-property equality index: Value -> node list.
class PropertyIndex {
 public:
  // Appends `node` to the list of `key` (for an unfindable key: a filing of
  // its own, counted as one more distinct value). A failed allocation leaves
  // the index as it was.
  void append(const Value& key, uint32_t node);
  // Moves `node` from the list of `old_key` (none when nullptr) to the end of
  // the list of `new_key`; a failed allocation leaves the index as it was.
  void refile(const Value* old_key, const Value& new_key, uint32_t node);
  // The list filed under `key`; nullptr when none (always for NaN).
  const NodeList* find(const Value& key) const;
  // Removes every occurrence of `node` filed under `key` and drops the key
  // when its list becomes empty. For a NaN key this drops the node's NaN
  // filings (no lookup can reach them, but the statistics count them).
  void remove_node_from(const Value& key, uint32_t node);
  // Removes every listed node that is in `nodes` (NaN filings included) and
  // drops keys whose lists become empty; list order is kept.
  void remove_nodes(const absl::flat_hash_set<uint32_t>& nodes);
  // Removes the listed `nodes` from the list of `key` in one pass (order
  // kept), dropping the key when its list becomes empty.
  void remove_nodes_from(const Value& key, const absl::flat_hash_set<uint32_t>& nodes);
  // Makes the tables this index's own (a copy may share them), so that the
  // removals above allocate nothing after it.
  void ready_for_removals() { own(); }

  // A refile in two steps, for writes that change several indexes at once:
  // ready_refile() makes everything the refile allocates (this index's own
  // tables, room for the new filing, a copy of a key not filed yet) and
  // changes nothing a reader sees; commit_refile() with the same keys then
  // refiles, allocating nothing. A null `old_key` files the node anew
  // (append), a null `new_key` takes it out of `old_key`'s list.
  struct Filing {
    std::optional<Value> key;  // the new key, when it needs an entry of its own
  };
  Filing ready_refile(const Value* old_key, const Value* new_key);
  void commit_refile(Filing& filing, const Value* old_key, const Value* new_key, uint32_t node);

  // The length of the list filed under `key` (0 for none).
  size_t list_length(const Value& key) const {
    const NodeList* list = find(key);
    return list == nullptr ? 0 : list->size();
  }
  // Distinct keys (each NaN filing counts once) and listed entries.
  size_t distinct_values() const { return t().entries.size() + t().nan_total; }
  size_t total_entries() const { return t().total; }
  // Keys held in the hash table (NaN filings are kept out of it).
  size_t hashed_keys() const { return t().entries.size(); }
  IndexStats stats() const;
  // True when this index and `other` read one set of tables (a copy not yet written).
  bool shares_tables_with(const PropertyIndex& other) const {
    return tables_ != nullptr && tables_ == other.tables_;
  }

  // Calls f(const Value& key, const NodeList& nodes) for every key, each NaN
  // filing as a key of its own; order unspecified.
  template <typename F>
  void for_each(F&& f) const {
    for (const auto& [k, list] : t().entries) f(k, list);
    const Value nan = Value::float64(std::numeric_limits<double>::quiet_NaN());
    for (const auto& [node, count] : t().nan_filings) {
      NodeList one{node};
      for (uint32_t i = 0; i < count; ++i) f(nan, one);
    }
  }

 private:
  struct Tables {
    util::SafeHashMap<Value, NodeList> entries;
    // Node -> number of its NaN filings.
    util::SafeHashMap<uint32_t, uint32_t> nan_filings;
    size_t nan_total = 0;
    size_t total = 0;
  };
  const Tables& t() const { return tables_ != nullptr ? *tables_ : empty_tables(); }
  // The tables, made this index's own first when a copy still shares them.
  Tables& own();
  static const Tables& empty_tables();
  void drop_nan_filings(Tables& t, uint32_t node);
  // append() into room ready_refile() made.
  void append_readied(Tables& t, Filing& filing, const Value& key, uint32_t node);

  // A copy of a store shares its indexes' tables with the store it came from until either
  // writes to them: a property write on a copied store copies no index it does not touch.
  std::shared_ptr<Tables> tables_;
};

// Multi-property equality index: CompositeValue -> node list. It also keeps,
// for every listed node, the entries it is filed under, so re-filing one node
// costs as much as that node's entries, not a walk of the whole index.
class CompositeIndex {
 public:
  // Appends `node` to the list of `key` and returns that list's position; a
  // failed allocation leaves the index as it was.
  uint32_t append(const CompositeValue& key, uint32_t node);
  // Files `node` under `key` alone (under nothing when `key` is nullptr),
  // at the end of its list; a failed allocation leaves the index as it was.
  void refile(uint32_t node, const CompositeValue* key);
  // The list filed under `key`; nullptr when none (always for NaN tuples).
  const NodeList* find(const CompositeValue& key) const;
  // Removes every occurrence of `node` from every list; drops emptied keys.
  void remove_node(uint32_t node);
  // remove_node for several nodes, each list they are in filtered once.
  void remove_nodes(const absl::flat_hash_set<uint32_t>& nodes);
  // The lists that hold any of `nodes`, with room made for freeing each (in
  // tables of this index's own): the remove_nodes below then allocates
  // nothing. Changes nothing else.
  util::SafeHashSet<uint32_t> ready_removals(const absl::flat_hash_set<uint32_t>& nodes);
  void remove_nodes(const absl::flat_hash_set<uint32_t>& nodes,
                    const absl::flat_hash_set<uint32_t>& lists);

  // append() and refile() in two steps, as PropertyIndex::ready_refile: the
  // ready step allocates everything and changes nothing a reader sees, the
  // commit allocates nothing. A filing is committed once, by the call of its kind.
  struct Filing {
    std::optional<CompositeValue> entry_key;  // a new entry's key
    std::optional<CompositeValue> table_key;  // its key in by_key (findable keys only)
    uint32_t found = 0;                       // the entry of a key already filed
    bool fresh = false;
    bool filed = false;                    // false: refile to nothing
    absl::InlinedVector<uint32_t, 1> old;  // refile: the entries the node is in now
  };
  Filing ready_append(const CompositeValue& key, uint32_t node);
  uint32_t commit_append(Filing& filing, uint32_t node);
  Filing ready_refile(uint32_t node, const CompositeValue* key);
  void commit_refile(Filing& filing, uint32_t node);

  size_t distinct_values() const { return t().live_entries; }
  size_t total_entries() const { return t().total; }
  size_t hashed_keys() const { return t().by_key.size(); }
  CompositeIndexStats stats() const;
  // True when this index and `other` read one set of tables (a copy not yet written).
  bool shares_tables_with(const CompositeIndex& other) const {
    return tables_ != nullptr && tables_ == other.tables_;
  }

  // Calls f(const CompositeValue& key, const NodeList& nodes) for every key.
  template <typename F>
  void for_each(F&& f) const {
    for (const Entry& e : t().entries) {
      if (e.live) f(e.key, e.nodes);
    }
  }

 private:
  struct Entry {
    CompositeValue key;
    NodeList nodes;
    bool live = false;
  };
  struct Tables {
    std::vector<Entry> entries;
    std::vector<uint32_t> free_entries;
    // Findable keys only; the value is the position in entries.
    util::SafeHashMap<CompositeValue, uint32_t> by_key;
    // Node -> positions in entries of the lists that hold it (each once).
    util::SafeHashMap<uint32_t, absl::InlinedVector<uint32_t, 1>> node_entries;
    size_t live_entries = 0;
    size_t total = 0;
  };
  const Tables& t() const { return tables_ != nullptr ? *tables_ : empty_tables(); }
  // The tables, made this index's own first when a copy still shares them.
  Tables& own();
  static const Tables& empty_tables();
  static uint32_t new_entry(Tables& t, CompositeValue key);
  static void free_entry(Tables& t, uint32_t id);
  static void unfile(Tables& t, uint32_t node);

  // Shared as a property index's tables are: a copy of a store copies no composite
  // index until a write to it.
  std::shared_ptr<Tables> tables_;
};

class DirGraph;

// One type's id index: id -> node index. NaN ids are never filed.
//
// It files node indices only, with 32 bits of each id's hash beside them (8
// bytes a slot, open addressing); the id itself is read from the node when a
// probe meets an equal hash, so a graph container G (anything with
// `node(i)` giving a pointer to a record with an `id`, or nullptr) is passed
// to every call that compares ids. An entry whose node is gone or no longer
// holds the id is never found.
//
// complete() is the store's promise that every live node of the type with a
// findable id is filed under it, the later node in the type list for shared
// ids. Only the store sets it; every change made through the public calls
// withdraws it (the store's own upkeep keeps it).
//
// An id held by several nodes files the latest of them (in type-list order) in
// the table and chains the others behind it, each to the next earlier holder
// (`earlier_`, which only duplicated ids use), so every holder of an id is a
// probe and a short walk away: the calls that pick the highest node index, or
// want every holder, need no scan of the type.
class IdIndex {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Makes room for `n` entries without growing again. A reservation of the size a load
  // will reach is taken as it is; small steps (one more entry) grow the table by half.
  void reserve(size_t n) {
    size_t cap = capacity_for(n);
    if (cap > n_slots_) rehash(std::max(cap, n_slots_ + n_slots_ / 2));
  }
  // Drops every entry; the index is no longer complete.
  void clear() {
    slots_.reset();
    earlier_.reset();
    n_slots_ = 0;
    size_ = used_ = 0;
    complete_ = false;
  }
  // The node filed under an id equal to `key` (same kind, equal payload)
  // that is live and still holds it; nothing otherwise.
  template <typename G>
  std::optional<uint32_t> find(const Value& key, const G& graph) const {
    if (n_slots_ == 0) return std::nullopt;
    uint32_t tag = tag_of(key);
    for (size_t b = bucket_of(tag);; b = next(b)) {
      const Slot& s = slots_[b];
      if (s.node == kEmptyNode) {
        if (s.tag == kEmptyTag) return std::nullopt;
        continue;  // a removed entry
      }
      if (s.tag == tag && holds(graph, s.node, key)) return s.node;
    }
  }
  // Files `node` under `key`, replacing the node filed under an equal id.
  // The index is no longer complete.
  template <typename G>
  void insert_or_assign(const Value& key, uint32_t node, const G& graph) {
    assign(key, node, graph);
    complete_ = false;
  }
  // Calls `f(node)` for every node filed under an id equal to `key`: the one
  // find() answers, then the earlier holders, latest first.
  template <typename G, typename F>
  void for_each_holder(const Value& key, const G& graph, F&& f) const {
    std::optional<uint32_t> node = find(key, graph);
    while (node) {
      f(*node);
      node = earlier_holder(*node);
    }
  }
  // The highest node index filed under an id equal to `key`.
  template <typename G>
  std::optional<uint32_t> find_highest(const Value& key, const G& graph) const {
    std::optional<uint32_t> best;
    for_each_holder(key, graph, [&](uint32_t i) {
      if (!best || *best < i) best = i;
    });
    return best;
  }
  bool complete() const { return complete_; }
  // A cache hint for a later find of `key`.
  void prefetch(const Value& key) const {
    if (n_slots_ != 0) __builtin_prefetch(&slots_[bucket_of(tag_of(key))]);
  }
  // Bytes held by the slot array and the chains of shared ids.
  size_t heap_bytes() const {
    return n_slots_ * sizeof(Slot) +
           (earlier_ == nullptr ? 0 : earlier_->capacity() * (sizeof(Earlier::value_type) + 1));
  }

 private:
  friend class DirGraph;
  struct Slot {
    uint32_t node;
    uint32_t tag;
  };
  // Free slot: node kEmptyNode and tag kEmptyTag; removed entry: node
  // kEmptyNode and tag kRemovedTag. kEmptyNode is never a node index.
  static constexpr uint32_t kEmptyNode = 0xFFFFFFFFu;
  static constexpr uint32_t kEmptyTag = 0;
  static constexpr uint32_t kRemovedTag = 1;
  // Holder -> the next earlier node filed under the same id.
  using Earlier = util::SafeHashMap<uint32_t, uint32_t>;

  std::optional<uint32_t> earlier_holder(uint32_t node) const {
    if (earlier_ == nullptr) return std::nullopt;
    auto it = earlier_->find(node);
    if (it == earlier_->end()) return std::nullopt;
    return it->second;
  }

  static uint32_t tag_of(const Value& key) {
    uint64_t h = key.hash_code();
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  size_t bucket_of(uint32_t tag) const {
    // Fibonacci hashing spreads the tag over 64 bits; the high half of its product with the
    // table size maps that onto a table of any size.
    const uint64_t mixed = uint64_t{tag} * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>((static_cast<unsigned __int128>(mixed) * n_slots_) >> 64);
  }
  size_t next(size_t b) const { return b + 1 == n_slots_ ? 0 : b + 1; }
  template <typename G>
  static bool holds(const G& graph, uint32_t node, const Value& key) {
    const auto* n = graph.node(node);
    return n != nullptr && n->id == key;
  }
  // A table for `n` entries at most 3/4 full, in steps of 16 slots: the size follows the
  // entries (a power of two would hold up to twice as many slots as needed; the id index is
  // a fair share of a node's memory). It grows once 7/8 full, counting removed entries.
  static size_t capacity_for(size_t n) {
    size_t cap = std::max<size_t>(16, (n + n / 3 + 16) & ~size_t{15});
    while (cap - cap / 4 < n) cap += 16;
    return cap;
  }
  bool full_after_one_more() const { return used_ + 1 > n_slots_ - n_slots_ / 8; }
  void rehash(size_t cap) {
    // The new array first: a failed allocation leaves the index as it was.
    std::shared_ptr<Slot[]> fresh(new Slot[cap]);
    std::fill_n(fresh.get(), cap, Slot{kEmptyNode, kEmptyTag});
    const std::shared_ptr<Slot[]> old = std::exchange(slots_, std::move(fresh));
    const size_t old_n = std::exchange(n_slots_, cap);
    for (size_t i = 0; i < old_n; ++i) {
      const Slot& s = old[i];
      if (s.node == kEmptyNode) continue;
      size_t b = bucket_of(s.tag);
      while (slots_[b].node != kEmptyNode) b = next(b);
      slots_[b] = s;
    }
    used_ = size_;
  }
  // Makes the slot array and the chains this index's own before a write while a copy still
  // shares them. Both copies are made before either is put in.
  void own_slots() {
    std::shared_ptr<Slot[]> mine;
    std::shared_ptr<Earlier> chains;
    if (slots_.use_count() > 1) {
      mine.reset(new Slot[n_slots_]);
      std::copy_n(slots_.get(), n_slots_, mine.get());
    }
    if (earlier_.use_count() > 1) chains = std::make_shared<Earlier>(*earlier_);
    // The last other holder let go with a release: its reads happen before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (mine) slots_ = std::move(mine);
    if (chains) earlier_ = std::move(chains);
  }
  // Chains `node` in front of `below`, the holder it shadows; false when an allocation
  // failed, with the chains as they were. Made on the first shared id, so an index without
  // any costs nothing more.
  bool chain_holder(uint32_t node, uint32_t below) noexcept {
    try {
      if (earlier_ == nullptr) earlier_ = std::make_shared<Earlier>();
      // Holders leave the chains too (removals), and an insertion into a table with erased
      // entries rehashes it: in place, without allocating, only while the table is more
      // than one group and at most 25/32 full. Room is made beyond both first.
      Earlier& e = *earlier_;
      if (e.capacity() < 32 || (e.size() + 1) * 32 > e.capacity() * 25) {
        e.reserve(std::max<size_t>(32, 2 * (e.size() + 1)));
      }
      e.insert_or_assign(node, below);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Files `node` under `key`; the store's own upkeep (completeness kept).
  // Everything filing one more entry allocates (the array, a larger one, or
  // this index's own copy of a shared one), done beforehand; only the chain of
  // a shared id grows while filing, and where it cannot, assign() empties the
  // index and answers false.
  void room_for_one_more() {
    if (n_slots_ == 0) {
      rehash(capacity_for(1));
    } else if (full_after_one_more()) {
      // Mostly removed marks: clean them out in place; else double.
      rehash(size_ + 1 <= n_slots_ / 2 ? n_slots_ : n_slots_ * 2);
    }
    own_slots();
  }
  template <typename G>
  bool assign(const Value& key, uint32_t node, const G& graph) {
    room_for_one_more();
    uint32_t tag = tag_of(key);
    // Tags 0 and 1 mark free slots only when the node is kEmptyNode, so every
    // tag value is allowed for an entry.
    size_t reuse = n_slots_;
    for (size_t b = bucket_of(tag);; b = next(b)) {
      Slot& s = slots_[b];
      if (s.node == kEmptyNode) {
        if (s.tag == kEmptyTag) {
          if (reuse == n_slots_) {
            reuse = b;
            ++used_;
          }
          break;
        }
        if (reuse == n_slots_) reuse = b;
        continue;
      }
      if (s.tag == tag && holds(graph, s.node, key)) {
        if (s.node == node) return true;
        // The new holder goes in front. Where the chain cannot take the old one, the index
        // gives up its promise rather than the call: emptied and incomplete, it is built
        // again when next read (the node is already in its type list here).
        if (!chain_holder(node, s.node)) {
          clear();
          return false;
        }
        s.node = node;
        return true;
      }
    }
    slots_[reuse] = Slot{node, tag};
    ++size_;
    return true;
  }
  // Removes the entry filing `node` under `key` (compared by hash and node,
  // so it works after the node is gone); true when there was one. When `node`
  // was the latest holder of a shared id, the next earlier one takes its place.
  // Allocates nothing once the index is its own (own_slots).
  bool erase_entry(const Value& key, uint32_t node) {
    if (n_slots_ == 0) return false;
    own_slots();
    uint32_t tag = tag_of(key);
    for (size_t b = bucket_of(tag);; b = next(b)) {
      Slot& s = slots_[b];
      if (s.node == kEmptyNode) {
        if (s.tag == kEmptyTag) return false;
        continue;
      }
      if (s.tag != tag) continue;
      if (s.node == node) {
        // The next earlier holder, if any, takes the slot.
        if (std::optional<uint32_t> below = earlier_holder(node)) {
          earlier_->erase(node);
          s.node = *below;
        } else {
          s = Slot{kEmptyNode, kRemovedTag};
          --size_;
        }
        return true;
      }
      if (unchain(s.node, node)) return true;
    }
  }
  // Takes `node` out of the chain of earlier holders behind `head`; false when it is not in it.
  bool unchain(uint32_t head, uint32_t node) {
    if (earlier_ == nullptr) return false;
    for (auto link = earlier_->find(head); link != earlier_->end();
         link = earlier_->find(link->second)) {
      if (link->second != node) continue;
      auto gone = earlier_->find(node);
      if (gone != earlier_->end()) {
        link->second = gone->second;
        earlier_->erase(gone);
      } else {
        earlier_->erase(link);
      }
      return true;
    }
    return false;
  }

  // A copy of a store shares the array with the store it came from until either writes.
  std::shared_ptr<Slot[]> slots_;
  size_t n_slots_ = 0;
  size_t size_ = 0;
  // Entries plus removed-entry marks: what the probe sequences see.
  size_t used_ = 0;
  bool complete_ = false;
  // Holder -> next earlier holder of the same id; shared by copies as the array is.
  std::shared_ptr<Earlier> earlier_;
};

}  // namespace mavel::schema
