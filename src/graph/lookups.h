#pragma once
// Short-lived id and title lookups for bulk work (loads, path searches,
// expression variables), built in one pass over a node type's nodes so that
// every row then resolves by hash probes.

#include <cstdint>
#include <optional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "datatypes/values.h"
#include "graph/schema.h"
#include "util/result.h"

namespace lookups {

using values::Value;

// Id (or title) -> node index. NaN keys are never filed (they equal nothing).
using ValueIndexMap = absl::flat_hash_map<Value, uint32_t>;

// Probes `map` with `id` exactly, then re-typed: an Int64 in 0..4294967295 as
// UniqueId, a UniqueId as Int64. Floats and texts are never re-typed.
std::optional<uint32_t> probe_with_type_fallback(const ValueIndexMap& map, const Value& id);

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
                                                 std::string source_type,
                                                 std::string target_type);

  // Exact probe of `map`, then the numeric re-typing above.
  static std::optional<uint32_t> lookup_with_type_fallback(const ValueIndexMap& map,
                                                           const Value& id) {
    return probe_with_type_fallback(map, id);
  }
  // The map for target ids: the target map, or the source map for equal types.
  const ValueIndexMap& target_map() const {
    return target_uid_to_index ? *target_uid_to_index : source_uid_to_index;
  }
  std::optional<uint32_t> find_source(const Value& id) const {
    return probe_with_type_fallback(source_uid_to_index, id);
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

}  // namespace lookups
