/*
 * Builds the lookups that turn a node id, title or property value into node indices of one node
 * type. Where several nodes hold an equal key the highest index wins, and Int64 and UniqueId ids
 * answer for each other within 0..4294967295. IdLookup picks its form once, at construction, from
 * the node count, the expected probes and the kinds of the ids: the store's own id index, a dense
 * array, a packed integer table or a value map; find and resolve then dispatch on that form.
 * find_equal takes candidates from an index, rechecks each on the node and returns them in
 * type-list order, or nullopt when it declines.
 */
#include "graph/lookups.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <utility>

#include "util/safe_growth.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "absl/container/inlined_vector.h"
#include "datatypes/values/exact_numbers.h"
#include "util/prefetch.h"

namespace mavel::lookups {
namespace {

// The largest UniqueId (2^32 - 1): an Int64 in 0..this bound has a UniqueId twin, and every
// UniqueId has an Int64 twin.
constexpr int64_t kMaxUniqueId = 4294967295;

// Keys for which schema::is_unfindable_key holds are never filed and never probed, so such an id
// finds nothing.
bool is_nan(const Value& v) { return schema::is_unfindable_key(v); }

// Files `key` -> `index` unless a higher index already holds an equal key.
void insert_highest(ValueIndexMap& map, const Value& key, uint32_t index) {
  if (is_nan(key)) return;
  // try_emplace files the key only when absent; on a collision the stored index is raised, so
  // indices 3, 9, 5 under one key leave 9 whatever the walk's order.
  auto [it, inserted] = map.try_emplace(key, index);
  if (!inserted && it->second < index) it->second = index;
}

// Walks the type's nodes with their records. Fed from the type list rather than every slot;
// the highest-index rule makes the result independent of the list's order.
template <typename F>
void for_each_node_of_type(const schema::DirGraph& graph, interner::Symbol type, F&& f) {
  graph.for_each_live_node(type, [&](uint32_t i) { f(i, *graph.node(i)); });
}

}  // namespace

// Tries the exact key, then its twin of the other integer kind: Int64 5 also finds a node filed
// under UniqueId 5 and the reverse; Int64 -1 or 2^32 has no twin and misses. An empty map or
// unfindable id returns before hashing.
std::optional<uint32_t> probe_with_type_fallback(const ValueIndexMap& map, const Value& id) {
  if (map.empty() || is_nan(id)) return std::nullopt;
  auto it = map.find(id);
  if (it != map.end()) return it->second;
  if (id.kind() == Value::Kind::Int64) {
    int64_t v = id.as_int64();
    if (v >= 0 && v <= kMaxUniqueId) {
      it = map.find(Value::unique_id(static_cast<uint32_t>(v)));
      if (it != map.end()) return it->second;
    }
  } else if (id.kind() == Value::Kind::UniqueId) {
    it = map.find(Value::int64(id.as_unique_id()));
    if (it != map.end()) return it->second;
  }
  return std::nullopt;
}

namespace {

// Per-thread count of nodes visited by the unindexed branch of find_path_end; it is only ever
// incremented here.
thread_local uint64_t t_path_end_scan_steps = 0;

// The keys an id is tried as, in order (see probe_with_type_fallback).
absl::InlinedVector<Value, 2> exact_then_retyped(const Value& id) {
  absl::InlinedVector<Value, 2> keys;
  if (is_nan(id)) return keys;
  keys.push_back(id);
  if (id.kind() == Value::Kind::Int64) {
    int64_t v = id.as_int64();
    if (v >= 0 && v <= kMaxUniqueId) keys.push_back(Value::unique_id(static_cast<uint32_t>(v)));
  } else if (id.kind() == Value::Kind::UniqueId) {
    keys.push_back(Value::int64(id.as_unique_id()));
  }
  return keys;
}

}  // namespace

std::optional<uint32_t> find_path_end(const schema::DirGraph& graph, interner::Symbol node_type,
                                      const Value& id) {
  const absl::InlinedVector<Value, 2> keys = exact_then_retyped(id);
  if (const schema::IdIndex* index = graph.id_index_for_reads(node_type)) {
    // The index chains every holder of a shared id: the highest of them is a short walk.
    for (const Value& key : keys) {
      // find_highest may answer with a node of another type; such a hit is passed over and the
      // next key tried.
      std::optional<uint32_t> hit = index->find_highest(key, graph.graph());
      if (hit && graph.node(*hit)->node_type == node_type) return hit;
    }
    return std::nullopt;
  }
  // Without an index: the highest index holding the earliest key.
  size_t best_rank = keys.size();
  std::optional<uint32_t> best;
  for_each_node_of_type(graph, node_type, [&](uint32_t i, const schema::NodeData& n) {
    ++t_path_end_scan_steps;
    for (size_t r = 0; r < keys.size() && r <= best_rank; ++r) {
      if (n.id != keys[r]) continue;
      // r can equal best_rank only after a match, so best holds a value here; equal ranks go to
      // the higher index.
      if (r < best_rank || *best < i) {
        best = i;
        best_rank = r;
      }
      break;
    }
  });
  return best;
}

uint64_t path_end_scan_steps_for_testing() { return t_path_end_scan_steps; }

util::Status check_node_type(std::string_view node_type) {
  if (node_type.empty()) return util::make_error("Node type cannot be empty");
  return util::Status::Ok();
}

// Fills both maps in one walk over the type; a type name Symbol::find does not know leaves both
// maps empty and still succeeds.
util::Result<TypeLookup> TypeLookup::create(const schema::DirGraph& graph, std::string node_type) {
  MG_RETURN_IF_ERROR(check_node_type(node_type));
  TypeLookup lookup;
  if (std::optional<interner::Symbol> type = interner::Symbol::find(node_type)) {
    const size_t count = graph.type_node_count(*type);
    util::reserve_safely(lookup.uid_to_index, count);
    util::reserve_safely(lookup.title_to_index, count);
    for_each_node_of_type(graph, *type, [&](uint32_t i, const schema::NodeData& n) {
      insert_highest(lookup.uid_to_index, n.id, i);
      insert_highest(lookup.title_to_index, n.title, i);
    });
  }
  lookup.node_type = std::move(node_type);
  return lookup;
}

// Exact key only: titles get no Int64/UniqueId retry.
std::optional<uint32_t> TypeLookup::check_title(const Value& title) const {
  if (is_nan(title)) return std::nullopt;
  auto it = title_to_index.find(title);
  if (it == title_to_index.end()) return std::nullopt;
  return it->second;
}

// Keeps the highest-index rule, so inserting an older node after a newer one with the same key
// does not displace it.
void TypeLookup::insert(const Value& id, const Value& title, uint32_t index) {
  insert_highest(uid_to_index, id, index);
  insert_highest(title_to_index, title, index);
}

util::Result<CombinedTypeLookup> CombinedTypeLookup::create(const schema::DirGraph& graph,
                                                            std::string source_type,
                                                            std::string target_type) {
  if (source_type.empty() || target_type.empty()) {
    return util::make_error("Node types cannot be empty");
  }
  CombinedTypeLookup lookup;
  // For equal types only the source map is filled and target_uid_to_index stays without a value.
  lookup.same_type = source_type == target_type;
  if (std::optional<interner::Symbol> s = interner::Symbol::find(source_type)) {
    util::reserve_safely(lookup.source_uid_to_index, graph.type_node_count(*s));
    for_each_node_of_type(graph, *s, [&](uint32_t i, const schema::NodeData& n) {
      insert_highest(lookup.source_uid_to_index, n.id, i);
    });
  }
  if (!lookup.same_type) {
    // Given a value even when the target type is unknown, so a distinct target type has a map,
    // possibly empty.
    lookup.target_uid_to_index.emplace();
    if (std::optional<interner::Symbol> t = interner::Symbol::find(target_type)) {
      util::reserve_safely(*lookup.target_uid_to_index, graph.type_node_count(*t));
      for_each_node_of_type(graph, *t, [&](uint32_t i, const schema::NodeData& n) {
        insert_highest(*lookup.target_uid_to_index, n.id, i);
      });
    }
  }
  lookup.source_type = std::move(source_type);
  lookup.target_type = std::move(target_type);
  return lookup;
}

// ---------------------------------------------------------------------------
// IdLookup

namespace {

// The integer of an id of kind UniqueId or Int64 as a table key.
uint64_t integer_payload(const Value& id) {
  // Int64 ids are cast to uint64_t, so -1 becomes 2^64 - 1, which build_integer counts as above
  // kMaxUniqueId.
  return id.kind() == Value::Kind::UniqueId ? id.as_unique_id()
                                            : static_cast<uint64_t>(id.as_int64());
}

}  // namespace

IdLookup::IdLookup(const schema::DirGraph& graph, interner::Symbol type, size_t probes) {
  const size_t count = graph.type_node_count(type);
  // With no nodes the constructor returns before any form is chosen.
  if (count == 0) return;
  // A probe of the store's index costs about as much as filing 16 nodes.
  const schema::IdIndex* index = graph.id_index(type);
  // The store's index is reused only when complete and the expected probes are under one per 16
  // nodes: with 1600 nodes, 99 probes use it, 100 build a table here.
  if (index != nullptr && index->complete() && probes < count / 16) {
    form_ = Form::Store;
    index_ = index;
    graph_ = &graph;
    return;
  }
  // Ids all of one integer kind get a dense or packed table; anything else falls back to a value
  // map probed with type fallback.
  if (build_integer(graph, type)) return;
  form_ = Form::Values;
  util::reserve_safely(map_, count);
  for_each_node_of_type(
      graph, type, [&](uint32_t i, const schema::NodeData& n) { insert_highest(map_, n.id, i); });
}

// One walk decides the kind and range, a second fills the chosen table; false leaves form_ for the
// caller to set.
bool IdLookup::build_integer(const schema::DirGraph& graph, interner::Symbol type) {
  std::optional<Value::Kind> kind;
  bool small = true;  // every key in 0..kMaxUniqueId
  uint64_t max_key = 0;
  size_t count = 0;
  bool integers = true;
  for_each_node_of_type(graph, type, [&](uint32_t, const schema::NodeData& n) {
    if (!integers) return;
    Value::Kind k = n.id.kind();
    // All ids must share one kind, kept in kind_ for integer_key's range rule; any other kind or a
    // mix ends the check.
    if ((k != Value::Kind::UniqueId && k != Value::Kind::Int64) || (kind && *kind != k)) {
      integers = false;
      return;
    }
    kind = k;
    uint64_t key = integer_payload(n.id);
    if (key > static_cast<uint64_t>(kMaxUniqueId)) small = false;
    max_key = std::max(max_key, key);
    ++count;
  });
  // A walk that saw no node leaves kind unset and also falls back.
  if (!integers || !kind) return false;
  kind_ = *kind;
  // An array costs 4 bytes per possible id, a table 16 bytes per slot: the
  // array wins up to about eight possible ids per node.
  if (small && max_key < 8 * static_cast<uint64_t>(count) + 1024) {
    form_ = Form::Dense;
    // Slots start at kNoIndex, which the loop treats as empty before keeping the highest index;
    // every id is at most max_key, so each slot is in range.
    dense_.assign(max_key + 1, schema::kNoIndex);
    for_each_node_of_type(graph, type, [&](uint32_t i, const schema::NodeData& n) {
      uint32_t& slot = dense_[integer_payload(n.id)];
      if (slot == schema::kNoIndex || slot < i) slot = i;
    });
    return true;
  }
  form_ = Form::Packed;
  packed_.reserve(count);
  for_each_node_of_type(graph, type, [&](uint32_t i, const schema::NodeData& n) {
    auto [slot, fresh] = packed_.try_emplace(integer_payload(n.id), i);
    if (!fresh && *slot < i) *slot = i;
  });
  return true;
}

std::optional<uint64_t> IdLookup::integer_key(const Value& id) const {
  if (id.kind() == Value::Kind::UniqueId) return id.as_unique_id();
  if (id.kind() != Value::Kind::Int64) return std::nullopt;
  int64_t v = id.as_int64();
  // Filed UniqueIds only answer Int64 probes in their own range.
  if (kind_ == Value::Kind::UniqueId && (v < 0 || v > kMaxUniqueId)) return std::nullopt;
  return static_cast<uint64_t>(v);
}

std::optional<uint32_t> IdLookup::find_in_store(const Value& id) const {
  for (const Value& key : exact_then_retyped(id)) {
    if (std::optional<uint32_t> node = index_->find_highest(key, *graph_)) return node;
  }
  return std::nullopt;
}

std::optional<uint32_t> IdLookup::find(const Value& id) const {
  switch (form_) {
    case Form::Empty:
      return std::nullopt;
    case Form::Store:
      return find_in_store(id);
    case Form::Values:
      return probe_with_type_fallback(map_, id);
    case Form::Dense:
    case Form::Packed: {
      std::optional<uint64_t> key = integer_key(id);
      if (!key) return std::nullopt;
      uint32_t node = find_integer(*key);
      if (node == schema::kNoIndex) return std::nullopt;
      return node;
    }
  }
  // Reached only when form_ holds a value outside the listed forms.
  return std::nullopt;
}

// Prefetches the table slot kAhead rows before it is read: the first loop primes rows
// begin..begin+kAhead-1, then row r prefetches row r+kAhead, so lookups find their slots already
// on the way.
template <typename Cells>
void IdLookup::resolve_integers(const Cells& cells, bool unique_ids, size_t begin, size_t end,
                                uint32_t* nodes, uint8_t* missing) const {
  // A cell's key, or nothing when the cell is missing or can match no id.
  auto key_of = [&](size_t row) -> std::optional<uint64_t> {
    const auto& cell = cells[row];
    if (!cell) return std::nullopt;
    // UniqueId cells are used as they are; Int64 cells follow integer_key's range rule.
    if (unique_ids) return static_cast<uint64_t>(*cell);
    int64_t v = static_cast<int64_t>(*cell);
    if (kind_ == Value::Kind::UniqueId && (v < 0 || v > kMaxUniqueId)) return std::nullopt;
    return static_cast<uint64_t>(v);
  };
  constexpr size_t kAhead = util::kPrefetchDistance;
  for (size_t row = begin; row < std::min(end, begin + kAhead); ++row) {
    if (std::optional<uint64_t> k = key_of(row)) prefetch_integer(*k);
  }
  for (size_t row = begin; row < end; ++row) {
    if (row + kAhead < end) {
      if (std::optional<uint64_t> k = key_of(row + kAhead)) prefetch_integer(*k);
    }
    // missing marks an absent cell, unlike a present id that matched nothing, which leaves
    // kNoIndex with missing 0.
    missing[row - begin] = !cells[row].has_value();
    std::optional<uint64_t> key = key_of(row);
    nodes[row - begin] = key ? find_integer(*key) : schema::kNoIndex;
  }
}

// Writes nodes and missing at offsets 0..end-begin-1, one per row.
void IdLookup::resolve(const values::Column& column, size_t begin, size_t end, uint32_t* nodes,
                       uint8_t* missing) const {
  // Rows past the column's end read as missing cells, as get_value has them.
  const size_t have = std::clamp(column.data.size(), begin, end);
  for (size_t row = have; row < end; ++row) {
    missing[row - begin] = 1;
    nodes[row - begin] = schema::kNoIndex;
  }
  end = have;
  // The typed fast path needs an integer form and an integer column; every other pairing goes row
  // by row through get_value and find.
  if (form_ == Form::Dense || form_ == Form::Packed) {
    if (const auto* c = std::get_if<values::ColumnData::UniqueIds>(&column.data.cells)) {
      resolve_integers(*c, true, begin, end, nodes, missing);
      return;
    }
    if (const auto* c = std::get_if<values::ColumnData::Int64s>(&column.data.cells)) {
      resolve_integers(*c, false, begin, end, nodes, missing);
      return;
    }
  }
  for (size_t row = begin; row < end; ++row) {
    std::optional<Value> id = column.get_value(row);
    missing[row - begin] = !id.has_value();
    std::optional<uint32_t> node = id ? find(*id) : std::nullopt;
    nodes[row - begin] = node ? *node : schema::kNoIndex;
  }
}

}  // namespace mavel::lookups

// ---- Equality lookups ----------------------------------------------------------------

namespace mavel::lookups {
namespace {

thread_local LookupCounts t_counts;
// When set, find_equal returns nullopt as if no index could answer.
thread_local bool t_scan_only = false;

using Keys = absl::InlinedVector<Value, 3>;

// The keys probed, for the check of each node found: a list while they are few, a set of
// the variant-exact keys when many (an `in` list of thousands).
class KeyCheck {
 public:
  // keys_ is a reference, so the Keys passed in must outlive this object; the set is built only
  // above kListed keys.
  explicit KeyCheck(const Keys& keys) : keys_(keys) {
    if (keys.size() > kListed) {
      set_.reserve(keys.size());
      for (const Value& k : keys) set_.insert(k);
    }
  }
  bool holds(const Value& v) const {
    if (keys_.size() > kListed) return set_.contains(v);
    return std::any_of(keys_.begin(), keys_.end(), [&](const Value& k) { return v == k; });
  }

 private:
  static constexpr size_t kListed = 8;
  const Keys& keys_;
  util::SafeHashSet<Value> set_;  // no NaN: cross_numeric_keys gives none
};

// The field a lookup reads, on the node itself.
bool holds_key(const schema::DirGraph& graph, const schema::NodeData& n, LookupField field,
               interner::Symbol property, const KeyCheck& keys) {
  schema::PropRef actual;
  switch (field) {
    case LookupField::Id:
      actual = schema::PropRef(&n.id);
      break;
    case LookupField::Title:
      actual = schema::PropRef(&n.title);
      break;
    case LookupField::Property:
      actual = graph.props(n).get(property);
      break;
  }
  // A node lacking the property gives an empty PropRef and fails.
  if (!actual) return false;
  return keys.holds(*actual);
}

// The nodes filed under `keys` by the lookup of `field`, unchecked; false when the lookup
// cannot answer exactly.
bool probe(const schema::DirGraph& graph, interner::Symbol type, LookupField field,
           std::string_view property, const Keys& keys, std::vector<uint32_t>& out) {
  // Candidates only: the id branch may add holders of other types and repeats, which find_equal
  // filters and removes.
  switch (field) {
    case LookupField::Id: {
      const schema::IdIndex* index = graph.id_index_for_reads(type);
      if (index == nullptr) return false;
      // Every holder of a shared id; the caller puts them in the type list's order.
      for (const Value& key : keys) {
        index->for_each_holder(key, graph.graph(), [&](uint32_t i) { out.push_back(i); });
      }
      return true;
    }
    case LookupField::Title:
      for (const Value& key : keys) {
        bool unique = false;
        std::optional<uint32_t> hit = graph.find_by_title(type, key, &unique);
        // A title held by several nodes cannot be answered by one hit, so the whole lookup
        // declines.
        if (!unique) return false;
        if (hit) out.push_back(*hit);
      }
      return true;
    case LookupField::Property:
      if (graph.get_property_index(type.view(), property) == nullptr) return false;
      for (const Value& key : keys) {
        if (auto list = graph.lookup_by_index_view(type.view(), property, key)) {
          out.insert(out.end(), list->begin(), list->end());
        }
      }
      return true;
  }
  return false;
}

}  // namespace

// Example: Int64 5 gives {Int64 5, Float64 5.0, UniqueId 5}; Int64 -3 gives {-3, -3.0}; Float64
// 2.5 gives {2.5}; NaN gives none. Every UniqueId fits a double exactly, so its float key is
// always added.
Keys cross_numeric_keys(const Value& x) {
  Keys keys;
  switch (x.kind()) {
    case Value::Kind::UniqueId:
      keys.push_back(x);
      keys.push_back(Value::int64(x.as_unique_id()));
      keys.push_back(Value::float64(static_cast<double>(x.as_unique_id())));
      return keys;
    case Value::Kind::Int64: {
      // The float that is exactly this integer, when a double holds it.
      const int64_t n = x.as_int64();
      keys.push_back(x);
      if (values::int_is_exact_double(n)) keys.push_back(Value::float64(static_cast<double>(n)));
      if (n >= 0 && n <= kMaxUniqueId) keys.push_back(Value::unique_id(static_cast<uint32_t>(n)));
      return keys;
    }
    case Value::Kind::Float64: {
      const double f = x.as_float64();
      if (std::isnan(f)) return keys;  // equal to nothing
      keys.push_back(x);
      // The integer this float is exactly, when it is whole and within Int64.
      if (const std::optional<int64_t> n = values::exact_int64(f)) {
        keys.push_back(Value::int64(*n));
        if (*n >= 0 && *n <= kMaxUniqueId)
          keys.push_back(Value::unique_id(static_cast<uint32_t>(*n)));
      }
      return keys;
    }
    default:
      keys.push_back(x);  // texts, truth values, dates and Null equal only themselves
      return keys;
  }
}

// nullopt means declined (scan-only, open bulk writes, unknown property name, no usable index, a
// node without a type-list position); an empty vector means answered with no match.
std::optional<std::vector<uint32_t>> find_equal(const schema::DirGraph& graph,
                                                interner::Symbol type, LookupField field,
                                                std::string_view property,
                                                std::span<const Value> values, Equality equality) {
  if (t_scan_only || graph.bulk_writes_open()) return std::nullopt;
  Keys keys;
  for (const Value& value : values) {
    if (equality == Equality::CrossNumeric) {
      const Keys all = cross_numeric_keys(value);
      keys.insert(keys.end(), all.begin(), all.end());
    } else if (!is_nan(value)) {
      keys.push_back(value);
    }
  }
  std::optional<interner::Symbol> name;
  if (field == LookupField::Property) {
    name = interner::Symbol::find(property);
    if (!name) return std::nullopt;
  }
  std::vector<uint32_t> found;
  if (!probe(graph, type, field, property, keys, found)) return std::nullopt;
  // A node passes if it holds any of the keys, whichever key nominated it.
  const KeyCheck check(keys);
  // Back into the type list's order, each node once and checked on the node itself: an
  // index answer is a nomination, never the answer.
  std::vector<std::pair<uint32_t, uint32_t>> placed;
  placed.reserve(found.size());
  for (uint32_t i : found) {
    const schema::NodeData* n = graph.node(i);
    if (n == nullptr || n->node_type != type) continue;
    if (!holds_key(graph, *n, field, name.value_or(interner::Symbol()), check)) continue;
    const uint32_t pos = graph.type_list_position(i);
    // A found node without a type-list position cannot be ordered, so the lookup declines as a
    // whole.
    if (pos == schema::kNoIndex) return std::nullopt;
    placed.emplace_back(pos, i);
  }
  // Sorting by type-list position and then unique drops repeats, such as node 12 nominated by both
  // Int64 5 and Float64 5.0.
  std::sort(placed.begin(), placed.end());
  placed.erase(std::unique(placed.begin(), placed.end()), placed.end());
  std::vector<uint32_t> out;
  out.reserve(placed.size());
  for (const auto& [pos, i] : placed) out.push_back(i);
  // Counted only for lookups that answered; candidates adds the nodes returned.
  ++t_counts.lookups;
  t_counts.candidates += out.size();
  return out;
}

LookupCounts& lookup_counts_for_testing() { return t_counts; }
void set_scan_only_for_testing(bool on) { t_scan_only = on; }
bool scan_only_for_testing() { return t_scan_only; }

}  // namespace mavel::lookups
