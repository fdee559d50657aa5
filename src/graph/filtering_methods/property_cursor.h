#pragma once
// Reading one property from node after node.
//
// A property map finds a key by scanning its key list. Nodes loaded together
// mostly list the same keys in the same order, so a walk over many nodes
// remembers where the key sat in the previous node's map and looks there
// first; a node whose keys differ costs one extra key comparison and then the
// ordinary scan, which also moves the remembered position.

#include <cstddef>

#include "datatypes/values/values.h"
#include "graph/schema/interner.h"
#include "graph/schema/property_map.h"

namespace mavel::filtering_methods {

class PropertyCursor {
 public:
  PropertyCursor() = default;
  explicit PropertyCursor(interner::Symbol key) : key_(key) {}

  // The value of the key in `map`, or nullptr: the answer of map.get(key).
  const values::Value* find(const property_map::PropertyMap& map) {
    const size_t n = map.size();
    if (hint_ < n && map.symbol_at(hint_) == key_) return &map.value_at(hint_);
    for (size_t i = 0; i < n; ++i) {
      if (map.symbol_at(i) == key_) {
        hint_ = i;
        return &map.value_at(i);
      }
    }
    return nullptr;
  }

 private:
  interner::Symbol key_;
  size_t hint_ = 0;
};

}  // namespace mavel::filtering_methods
