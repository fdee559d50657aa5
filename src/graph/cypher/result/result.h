#pragma once
// The records a Cypher query runs on: binding rows, the row set handed from clause to
// clause, and the finished result.
//
// A row binds names to nodes (store slot numbers only), to connections (slot numbers and ends;
// their properties are read from the store when asked for), to paths and to computed values.
// Rows never refer into the store beyond slot numbers, so a row stays valid (if stale) after
// the store changes: a reader that finds a slot vacant treats the binding as absent. A query
// that writes keeps a copy of each bound connection's properties in the binding instead, so a
// connection it removes still reads as it was.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datatypes/values/values.h"
#include "graph/cypher/result/name_map.h"
#include "graph/reporting/reporting.h"
#include "graph/schema/interner.h"
#include "graph/schema/property_map.h"

namespace mavel::cypher::result {

using interner::Symbol;
using values::Value;

// A relationship variable's binding: the connection's slot (parallel connections stay apart)
// and its stored ends, whatever direction the pattern was written in. Its properties are read
// from the store's connection at that slot, unless `copied` is set: then `properties` holds
// them as they were when the binding was made (see above).
struct EdgeBinding {
  uint32_t edge_index = 0;
  uint32_t source = 0;
  uint32_t target = 0;
  Symbol connection_type;
  property_map::PropertyMap properties;
  bool copied = false;
};

// One hop of a path: the node it reaches, the connection walked and its type.
struct PathStep {
  uint32_t node_index = 0;
  uint32_t edge_index = 0;
  Symbol connection_type;
};

// A path variable's binding, one form for single-hop, variable-length and shortest paths:
// `source`, then one step per hop (so hops == path.size() and the path has hops + 1 nodes).
struct PathBinding {
  std::vector<PathStep> path;
  uint64_t hops = 0;
  uint32_t source = 0;
  uint32_t target = 0;
};

// Rows hold few names: a short list in insertion order beats a hash table (name_map.h).
template <typename T>
using NameMap = SmallNameMap<T>;

// One binding row. The four maps are independent: a name may stand in several of them, and
// the reader decides which one it consults first.
struct ResultRow {
  NameMap<uint32_t> node_bindings;
  NameMap<EdgeBinding> edge_bindings;
  NameMap<PathBinding> path_bindings;
  NameMap<Value> projected;

  static ResultRow with_capacity(size_t nodes, size_t edges, size_t projected_count);
  static ResultRow from_projected(NameMap<Value> values);

  const uint32_t* node(std::string_view name) const { return find_in(node_bindings, name); }
  const EdgeBinding* edge(std::string_view name) const { return find_in(edge_bindings, name); }
  const PathBinding* path(std::string_view name) const { return find_in(path_bindings, name); }
  const Value* value(std::string_view name) const { return find_in(projected, name); }
  // True when the row holds `name` as null: a projected Null with no node, connection or path
  // under that name (an OPTIONAL MATCH that found nothing, or a null WITH/UNWIND value). Such
  // a variable is bound, so no pattern can match it.
  bool holds_null(std::string_view name) const;
  // True when the row binds and projects nothing: the start row of a query.
  bool is_blank() const {
    return node_bindings.empty() && edge_bindings.empty() && path_bindings.empty() &&
           projected.empty();
  }

  // About how many bytes the row holds, its own cell and entry lists included: what a
  // growing row list is counted by against the memory there is.
  uint64_t approx_bytes() const;

 private:
  template <typename T>
  static const T* find_in(const NameMap<T>& map, std::string_view name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
  }
};

// The rows between two clauses, in order, and the output column names (empty until a
// RETURN, WITH or UNION sets them).
struct ResultSet {
  std::vector<ResultRow> rows;
  std::vector<std::string> columns;
};

using MutationStats = reporting::MutationStats;

// A finished query: every row holds exactly one value per column. `stats` is present only
// for a query run by the mutating executor.
struct CypherResult {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
  std::optional<MutationStats> stats;
};

}  // namespace mavel::cypher::result
