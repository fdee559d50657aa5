#pragma once
// Reading one property from node after node.
//
// A node's properties are found by scanning its key list. Nodes loaded
// together mostly list the same keys in the same order, so a walk over many
// nodes remembers where the key sat in the previous node's list and looks there
// first; a node whose keys differ costs one extra key comparison and then the
// ordinary scan, which also moves the remembered position.

#include <cstddef>

#include "datatypes/values/values.h"
#include "graph/schema/interner.h"
#include "graph/schema/node_properties.h"

namespace mavel::filtering_methods {

class PropertyCursor {
 public:
  PropertyCursor() = default;
  explicit PropertyCursor(interner::Symbol key) : key_(key) {}

  // The value of the key in `props`, or nothing: the answer of props.get(key).
  schema::PropRef find(schema::NodeProps props) {
    const size_t n = props.size();
    if (hint_ < n && props.symbol_at(hint_) == key_) return props.value_at(hint_);
    for (size_t i = 0; i < n; ++i) {
      if (props.symbol_at(i) == key_) {
        hint_ = i;
        return props.value_at(i);
      }
    }
    return {};
  }

 private:
  interner::Symbol key_;
  size_t hint_ = 0;
};

}  // namespace mavel::filtering_methods
