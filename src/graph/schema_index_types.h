#pragma once
// The equality index tables kept by the graph store (see graph/schema.h).
//
// An index maps a key (one Value, or a tuple of Values) to the ordered list
// of node indices filed under it. Keys compare by Value equality: same kind
// and equal payload, so Int64 30 and Float64 30.0 are different keys. A key
// that equals nothing (a Float64 NaN, or a tuple holding one) is filed in a
// side list of its own: each such filing counts as a distinct key, can never
// be found, and does not crowd a hash bucket (NaNs all hash alike).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include "datatypes/values.h"

namespace schema {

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
  // its own, counted as one more distinct value).
  void append(const Value& key, uint32_t node);
  // The list filed under `key`; nullptr when none (always for NaN).
  const NodeList* find(const Value& key) const;
  // Removes every occurrence of `node` filed under `key` and drops the key
  // when its list becomes empty. For a NaN key this drops the node's NaN
  // filings (no lookup can reach them, but the statistics count them).
  void remove_node_from(const Value& key, uint32_t node);
  // Removes every listed node that is in `nodes` (NaN filings included) and
  // drops keys whose lists become empty; list order is kept.
  void remove_nodes(const absl::flat_hash_set<uint32_t>& nodes);

  // Distinct keys (each NaN filing counts once) and listed entries.
  size_t distinct_values() const { return entries_.size() + nan_total_; }
  size_t total_entries() const { return total_; }
  // Keys held in the hash table (NaN filings are kept out of it).
  size_t hashed_keys() const { return entries_.size(); }
  IndexStats stats() const;

  // Calls f(const Value& key, const NodeList& nodes) for every key, each NaN
  // filing as a key of its own; order unspecified.
  template <typename F>
  void for_each(F&& f) const {
    for (const auto& [k, list] : entries_) f(k, list);
    const Value nan = Value::float64(std::numeric_limits<double>::quiet_NaN());
    for (const auto& [node, count] : nan_filings_) {
      NodeList one{node};
      for (uint32_t i = 0; i < count; ++i) f(nan, one);
    }
  }

 private:
  void drop_nan_filings(uint32_t node);

  absl::flat_hash_map<Value, NodeList> entries_;
  // Node -> number of its NaN filings.
  absl::flat_hash_map<uint32_t, uint32_t> nan_filings_;
  size_t nan_total_ = 0;
  size_t total_ = 0;
};

// Multi-property equality index: CompositeValue -> node list. It also keeps,
// for every listed node, the entries it is filed under, so re-filing one node
// costs as much as that node's entries, not a walk of the whole index.
class CompositeIndex {
 public:
  CompositeIndex() = default;
  CompositeIndex(const CompositeIndex& other);
  CompositeIndex& operator=(const CompositeIndex& other);
  CompositeIndex(CompositeIndex&&) noexcept = default;
  CompositeIndex& operator=(CompositeIndex&&) noexcept = default;

  // Appends `node` to the list of `key`.
  void append(const CompositeValue& key, uint32_t node);
  // The list filed under `key`; nullptr when none (always for NaN tuples).
  const NodeList* find(const CompositeValue& key) const;
  // Removes every occurrence of `node` from every list; drops emptied keys.
  void remove_node(uint32_t node);
  // True when `node` is listed under some key.
  bool contains_node(uint32_t node) const { return node_entries_.contains(node); }

  size_t distinct_values() const { return live_entries_; }
  size_t total_entries() const { return total_; }
  size_t hashed_keys() const { return by_key_.size(); }
  CompositeIndexStats stats() const;

  // Calls f(const CompositeValue& key, const NodeList& nodes) for every key.
  template <typename F>
  void for_each(F&& f) const {
    for (const Entry& e : entries_) {
      if (e.live) f(e.key, e.nodes);
    }
  }

 private:
  struct Entry {
    CompositeValue key;
    NodeList nodes;
    bool live = false;
  };
  uint32_t new_entry(const CompositeValue& key);
  void free_entry(uint32_t id);

  std::vector<Entry> entries_;
  std::vector<uint32_t> free_entries_;
  // Findable keys only; the value is the position in entries_.
  absl::flat_hash_map<CompositeValue, uint32_t> by_key_;
  // Node -> positions in entries_ of the lists that hold it (each once).
  absl::flat_hash_map<uint32_t, absl::InlinedVector<uint32_t, 1>> node_entries_;
  size_t live_entries_ = 0;
  size_t total_ = 0;
};

// One type's id index: id -> node index. NaN ids are never filed.
using IdIndex = absl::flat_hash_map<Value, uint32_t>;

}  // namespace schema
