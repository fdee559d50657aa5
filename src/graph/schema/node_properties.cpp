// The read view of one node's properties over its type's columns.

#include "graph/schema/node_properties.h"

#include <optional>

namespace mavel::schema {

PropRef NodeProps::get(std::string_view name) const {
  return table_ == nullptr ? PropRef() : table_->get(row_, name);
}

bool NodeProps::empty() const {
  if (table_ == nullptr) return true;
  for (uint32_t c = 0; c < table_->column_count(); ++c) {
    if (table_->column(c).has(row_)) return false;
  }
  return true;
}

ptrdiff_t NodeProps::find(Symbol name) const {
  if (table_ == nullptr) return -1;
  const int32_t c = table_->column_of(name);
  if (c < 0 || !table_->column(c).has(row_)) return -1;
  if (const std::vector<uint32_t>* own = table_->own_order(row_)) {
    for (size_t k = 0; k < own->size(); ++k) {
      if ((*own)[k] == static_cast<uint32_t>(c)) return static_cast<ptrdiff_t>(k);
    }
    return -1;
  }
  ptrdiff_t position = 0;
  for (int32_t d = 0; d < c; ++d) position += table_->column(d).has(row_) ? 1 : 0;
  return position;
}

uint32_t NodeProps::column_at(size_t i) const {
  if (const std::vector<uint32_t>* own = table_->own_order(row_)) return (*own)[i];
  for (uint32_t c = 0;; ++c) {
    if (table_->column(c).has(row_) && i-- == 0) return c;
  }
}

uint32_t NodeProps::end_position() const {
  if (table_ == nullptr) return 0;
  if (const std::vector<uint32_t>* own = table_->own_order(row_)) {
    return static_cast<uint32_t>(own->size());
  }
  return static_cast<uint32_t>(table_->column_count());
}

PropertyMap NodeProps::to_map() const {
  PropertyMap map;
  if (table_ == nullptr) return map;
  map.reserve(size());
  for_each([&](Symbol name, const Value& value) { map.append_unchecked(name, value); });
  return map;
}

}  // namespace mavel::schema
