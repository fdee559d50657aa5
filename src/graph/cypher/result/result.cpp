/*
 * Estimates a binding row's memory and builds rows either with room reserved or from projected
 * values. approx_bytes sums the row cell, each map's entry block and the outside blocks its names
 * and texts need. A name or text counts only when it is longer than the size these helpers treat
 * as fitting in place.
 */
#include "graph/cypher/result/result.h"

#include <utility>

namespace mavel::cypher::result {
namespace {

// The entry list's block of `capacity` entries; names longer than the in-place capacity of
// std::string add their own block.
template <typename T>
uint64_t table_bytes(const NameMap<T>& map) {
  if (map.capacity() == 0) return 0;
  // A map that never allocated counts nothing. For example, a 20-byte name adds 21 bytes and a
  // 15-byte name adds none.
  uint64_t bytes = map.capacity() * sizeof(typename NameMap<T>::value_type) + 16;
  for (const auto& [name, v] : map) {
    if (name.size() > 15) bytes += name.size() + 1;
  }
  return bytes;
}

// A 20-byte text adds 36 bytes; a 14-byte text adds none.
uint64_t text_bytes(const Value& v) {
  // Texts past the in-cell capacity live in their own block.
  return v.is_string() && v.as_string().size() > 14 ? v.as_string().size() + 16 : 0;
}

}  // namespace

uint64_t ResultRow::approx_bytes() const {
  uint64_t bytes = sizeof(ResultRow) + table_bytes(node_bindings) + table_bytes(edge_bindings) +
                   table_bytes(path_bindings) + table_bytes(projected);
  // Node bindings count only through their table, since each is a slot number; path steps count by
  // capacity, not size.
  for (const auto& [name, e] : edge_bindings) {
    bytes += e.properties.size() * (sizeof(Value) + 8);
    for (const auto& item : e.properties) bytes += text_bytes(item.value);
  }
  for (const auto& [name, p] : path_bindings) bytes += p.path.capacity() * sizeof(PathStep);
  for (const auto& [name, v] : projected) bytes += text_bytes(v);
  return bytes;
}

// A zero count reserves nothing, so that map stays without a block; path maps are never reserved
// here.
ResultRow ResultRow::with_capacity(size_t nodes, size_t edges, size_t projected_count) {
  ResultRow row;
  if (nodes > 0) row.node_bindings.reserve(nodes);
  if (edges > 0) row.edge_bindings.reserve(edges);
  if (projected_count > 0) row.projected.reserve(projected_count);
  return row;
}

ResultRow ResultRow::from_projected(NameMap<Value> values) {
  ResultRow row;
  row.projected = std::move(values);
  return row;
}

// A name bound as a node, connection or path is not a null, even when a null is also projected
// under it.
bool ResultRow::holds_null(std::string_view name) const {
  const Value* v = value(name);
  return v != nullptr && v->is_null() && node(name) == nullptr && edge(name) == nullptr &&
         path(name) == nullptr;
}

}  // namespace mavel::cypher::result
