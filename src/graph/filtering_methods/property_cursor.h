#pragma once
// Reading one property from node after node. Node properties sit in their type's
// columns, so a read by name goes straight to the name's column. Finding that column is
// a lookup by name in the type's table; a walk over many nodes meets few types (usually
// one) in long runs, so the cursor keeps the column of the last type it met and looks up
// again only when the type changes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "datatypes/values/values.h"
#include "graph/schema/interner.h"
#include "graph/schema/node_properties.h"
#include "graph/schema/schema.h"

namespace mavel::filtering_methods {

class PropertyCursor {
 public:
  PropertyCursor() = default;
  explicit PropertyCursor(interner::Symbol key) : key_(key) {}

  // The value of the key in `props`, or nothing: the answer of props.get(key).
  schema::PropRef find(schema::NodeProps props) const { return props.get(key_); }

  // The column holding the key for nodes of `type`, or nullptr when none of them has it.
  // Valid while the store is unchanged.
  const schema::Column* column(const schema::DirGraph& graph, interner::Symbol type) {
    if (!resolved_ || type != type_) resolve(graph, type);
    return column_;
  }

  // The node's value of the key: its cell, or `scratch` holding the number of a typed
  // column; nullptr when the node lacks it.
  const values::Value* read(const schema::DirGraph& graph, const schema::NodeData& node,
                            values::Value& scratch) {
    const schema::Column* c = column(graph, node.node_type);
    return c == nullptr ? nullptr : c->read(node.row, scratch);
  }

 private:
  void resolve(const schema::DirGraph& graph, interner::Symbol type) {
    const schema::NodeColumns* table = graph.node_table(type);
    const int32_t c = table == nullptr ? -1 : table->column_of(key_);
    column_ = c < 0 ? nullptr : &table->column(static_cast<uint32_t>(c));
    type_ = type;
    resolved_ = true;
  }

  interner::Symbol key_;
  interner::Symbol type_;
  bool resolved_ = false;
  const schema::Column* column_ = nullptr;
};

}  // namespace mavel::filtering_methods
