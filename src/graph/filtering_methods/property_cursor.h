#pragma once
// Reading one property from node after node. Node properties sit in their type's
// columns, so a read by name goes straight to the name's column; the cursor only keeps
// the name.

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
  schema::PropRef find(schema::NodeProps props) const { return props.get(key_); }

 private:
  interner::Symbol key_;
};

}  // namespace mavel::filtering_methods
