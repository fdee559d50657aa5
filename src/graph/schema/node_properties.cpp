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
