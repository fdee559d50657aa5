// The read view of one node's properties over its type's columns.

#include "graph/schema/node_properties.h"

#include <optional>

namespace mavel::schema {

// A node whose type has no table has no properties, so the lookup gives an empty PropRef.
PropRef NodeProps::get(std::string_view name) const {
  return table_ == nullptr ? PropRef() : table_->get(row_, name);
}

bool NodeProps::empty() const {
  if (table_ == nullptr) return true;
  // Returns false at the first column holding a cell for this row; if no column does, the node
  // counts as empty.
  for (uint32_t c = 0; c < table_->column_count(); ++c) {
    if (table_->column(c).has(row_)) return false;
  }
  return true;
}

uint32_t NodeProps::column_at(size_t i) const {
  NodeColumns::KeyCursor keys(*table_, row_);
  auto has = [&](uint32_t c) { return table_->column(c).has(row_); };
  uint32_t column = 0;
  // The cursor advances i+1 times, so column ends on the i-th present key's column, e.g. i = 0
  // stops after the first key; callers keep i < size().
  for (size_t k = 0; k <= i && keys.next(column, has); ++k) {
  }
  return column;
}

PropertyMap NodeProps::to_map() const {
  PropertyMap map;
  if (table_ == nullptr) return map;
  // Reserving size() lets each append fill the block without growing it.
  map.reserve(size());
  for_each([&](Symbol name, const Value& value) { map.append_unchecked(name, value); });
  return map;
}

}  // namespace mavel::schema
