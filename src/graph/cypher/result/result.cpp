#include "graph/cypher/result/result.h"

#include <utility>

namespace mavel::cypher::result {
namespace {

template <typename T>
const T* find_in(const NameMap<T>& map, std::string_view name) {
  // Most rows leave most maps empty: answer those without hashing the name.
  if (map.empty()) return nullptr;
  auto it = map.find(absl::string_view(name.data(), name.size()));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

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

const uint32_t* ResultRow::node(std::string_view name) const {
  return find_in(node_bindings, name);
}
const EdgeBinding* ResultRow::edge(std::string_view name) const {
  return find_in(edge_bindings, name);
}
const PathBinding* ResultRow::path(std::string_view name) const {
  return find_in(path_bindings, name);
}
const Value* ResultRow::value(std::string_view name) const { return find_in(projected, name); }

bool ResultRow::holds_null(std::string_view name) const {
  const Value* v = value(name);
  return v != nullptr && v->is_null() && node(name) == nullptr && edge(name) == nullptr &&
         path(name) == nullptr;
}

}  // namespace mavel::cypher::result
