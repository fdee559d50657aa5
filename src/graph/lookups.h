#pragma once
// Short-lived id and title lookups for bulk work (loads, path searches,
// expression variables), built in one pass over a node type's nodes so that
// every row then resolves by hash probes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "datatypes/data_frame.h"
#include "datatypes/values/values.h"
#include "graph/schema/interner.h"
#include "graph/schema/schema.h"
#include "util/packed_key_map.h"
#include "util/result.h"
#include "util/safe_growth.h"

namespace mavel::lookups {

using util::PackedKeyMap;
using util::prefetch_line;

using values::Value;

// Id (or title) -> node index. NaN keys are never filed (they equal nothing).
using ValueIndexMap = util::SafeHashMap<Value, uint32_t>;

// Probes `map` with `id` exactly, then re-typed: an Int64 in 0..4294967295 as
// UniqueId, a UniqueId as Int64. Floats and texts are never re-typed.
std::optional<uint32_t> probe_with_type_fallback(const ValueIndexMap& map, const Value& id);

// The node of `node_type` whose id is `id` as the path calls read it: the
// exact id first, then the re-typing above (floats and texts never); among
// nodes holding the id the highest index wins. Probes the store's id index of
// the type (DirGraph::id_index_for_reads, which chains every holder of a shared
// id), so a call costs a few probes; scans the type's nodes where no index may
// be had.
std::optional<uint32_t> find_path_end(const schema::DirGraph& graph, interner::Symbol node_type,
                                      const Value& id);
// Nodes looked at by find_path_end's scans on this thread so far (tests).
uint64_t path_end_scan_steps_for_testing();

// Fails with "Node type cannot be empty" for the empty text: the one check of
// the calls that name a single node type.
util::Status check_node_type(std::string_view node_type);

// ---- Equality lookups --------------------------------------------------------
// The one rule by which filters, patterns and Cypher find the nodes of a type whose id,
// title or an indexed property equals a value without scanning the type: through the id
// index, the title lookup or the property index. An index is variant-exact (Int64 30 and
// Float64 30.0 are different keys), so a cross-numeric equality probes every key that
// values_equal finds equal to the value: at most three, as that equality is exact.

// Where the value is read: the node's id, its title, or a property.
enum class LookupField : uint8_t { Id, Title, Property };
// Same kind and payload (pattern maps), or values_equal (filters and WHERE).
enum class Equality : uint8_t { SameKind, CrossNumeric };

// Every key an index may file a value under that values_equal finds equal to `x`: the value
// itself, and for a number the same number as each other numeric kind that holds it exactly
// (Int64 5: Float64 5.0 and UniqueId 5; Float64 2^53: Int64 2^53; Int64 2^53 + 1 has no
// float). None for NaN, which equals nothing.
absl::InlinedVector<Value, 3> cross_numeric_keys(const Value& x);

// The live nodes of `type` whose field equals one of `values`, in the type list's order,
// found by probes, or nothing when no lookup answers exactly (no property index, no id
// index to be had, titles shared by two nodes, a bulk write under way): the caller scans.
// Costs a few probes per value and the nodes found, whatever the type's size. Each node returned
// holds an equal value, checked on the node itself.
std::optional<std::vector<uint32_t>> find_equal(const schema::DirGraph& graph,
                                                interner::Symbol type, LookupField field,
                                                std::string_view property,
                                                std::span<const Value> values, Equality equality);

// Test-only counts of this thread's lookups, and a switch that makes find_equal decline
// every lookup, so that tests can set the scan's answer beside the lookup's.
struct LookupCounts {
  uint64_t lookups = 0;          // find_equal calls that answered
  uint64_t candidates = 0;       // nodes they returned
  uint64_t reversed_chains = 0;  // chains of rows walked from their last end
};
LookupCounts& lookup_counts_for_testing();
void set_scan_only_for_testing(bool on);
bool scan_only_for_testing();

// Id and title maps of one node type; for a repeated id or title the node
// with the highest index wins.
class TypeLookup {
 public:
  // Fails with "Node type cannot be empty" for the empty text. A type without
  // nodes gives empty maps. Reads the store only.
  static util::Result<TypeLookup> create(const schema::DirGraph& graph, std::string node_type);

  // The node whose id equals `id`, then the numeric re-typing above.
  std::optional<uint32_t> check_uid(const Value& id) const {
    return probe_with_type_fallback(uid_to_index, id);
  }
  // The node whose title equals `title` exactly (no re-typing).
  std::optional<uint32_t> check_title(const Value& title) const;

  // Records a node added after the lookup was built (later index wins as usual).
  void insert(const Value& id, const Value& title, uint32_t index);

  ValueIndexMap uid_to_index;
  ValueIndexMap title_to_index;
  std::string node_type;
};

// Id maps of the source and target node types of a connection load.
class CombinedTypeLookup {
 public:
  // Fails with "Node types cannot be empty" when either type is empty. Equal
  // types build only the source map.
  static util::Result<CombinedTypeLookup> create(const schema::DirGraph& graph,
                                                 std::string source_type, std::string target_type);

  // Exact probe of `map`, then the numeric re-typing above.
  static std::optional<uint32_t> lookup_with_type_fallback(const ValueIndexMap& map,
                                                           const Value& id) {
    return probe_with_type_fallback(map, id);
  }
  // The map for target ids: the target map, or the source map for equal types.
  const ValueIndexMap& target_map() const {
    return target_uid_to_index ? *target_uid_to_index : source_uid_to_index;
  }
  std::optional<uint32_t> find_target(const Value& id) const {
    return probe_with_type_fallback(target_map(), id);
  }

  ValueIndexMap source_uid_to_index;
  std::optional<ValueIndexMap> target_uid_to_index;
  std::string source_type;
  std::string target_type;
  bool same_type = false;
};

// Id -> node index for the nodes one type holds when it is built, made for
// resolving whole id columns of a load. For a repeated id the node with the
// highest index wins. Integer ids of one kind (all UniqueId or all Int64) go
// into a plain array indexed by the id when they are dense enough, else into a
// PackedKeyMap; other ids into a ValueIndexMap. Lookups apply the numeric
// re-typing of probe_with_type_fallback, so every form answers alike.
//
// A call that resolves only a few ids against a large type (`probes` well
// below its node count) reads the store's own id index instead, when that
// index is complete, so that a small batch costs its rows rather than the
// type's size. That form reads the store as it is at
// each probe: the caller resolves every id before it adds nodes of the type.
class IdLookup {
 public:
  IdLookup(const schema::DirGraph& graph, interner::Symbol type, size_t probes = SIZE_MAX);

  bool empty() const { return form_ == Form::Empty; }
  // True when probes read the store's id index as it is at the time.
  bool reads_store() const { return form_ == Form::Store; }

  // The node whose id equals `id`, then the numeric re-typing.
  std::optional<uint32_t> find(const Value& id) const;

  // Resolves the cells `begin`..`end` of an id column: nodes[i - begin] is the
  // node of cell i, or kNoIndex when the cell is missing or no node has its
  // id; missing[i - begin] is 1 exactly for a missing cell. Same answers as
  // find() on each cell's value, with the table probes of later rows
  // overlapped. Requires end <= column.data.size().
  void resolve(const values::Column& column, size_t begin, size_t end, uint32_t* nodes,
               uint8_t* missing) const;

 private:
  enum class Form : uint8_t { Empty, Dense, Packed, Values, Store };
  std::optional<uint32_t> find_in_store(const Value& id) const;
  bool build_integer(const schema::DirGraph& graph, interner::Symbol type);
  // The key of an integer id under the filed kind, or nothing when no filed
  // id can equal it (also after re-typing).
  std::optional<uint64_t> integer_key(const Value& id) const;
  uint32_t find_integer(uint64_t key) const {
    if (form_ == Form::Dense) return key < dense_.size() ? dense_[key] : schema::kNoIndex;
    const uint32_t* v = packed_.find(key);
    return v == nullptr ? schema::kNoIndex : *v;
  }
  void prefetch_integer(uint64_t key) const {
    if (form_ == Form::Dense) {
      if (key < dense_.size()) prefetch_line(&dense_[key]);
    } else {
      packed_.prefetch(key);
    }
  }
  template <typename Cells>
  void resolve_integers(const Cells& cells, bool unique_ids, size_t begin, size_t end,
                        uint32_t* nodes, uint8_t* missing) const;

  Form form_ = Form::Empty;
  // Kind of the filed ids in the Dense and Packed forms.
  Value::Kind kind_ = Value::Kind::Null;
  std::vector<uint32_t> dense_;
  PackedKeyMap packed_;
  ValueIndexMap map_;
  // The Store form's index and the store it files.
  const schema::IdIndex* index_ = nullptr;
  const schema::DirGraph* graph_ = nullptr;
};

}  // namespace mavel::lookups
