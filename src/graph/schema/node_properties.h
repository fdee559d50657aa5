#pragma once
// Reading a node's properties: the only way code outside the store reads them.
//
// A node record does not promise to own a map of its properties: the store may keep them
// elsewhere (by type, by name), where a value need not exist as a stored Value. So a read
// hands out a PropRef, which is either empty (the node lacks the property) or a value
// that stays valid while the PropRef lives and the store is unchanged. Keep the PropRef,
// not a pointer taken from it, for as long as the value is needed; copy the Value to keep
// it past a change of the store.
//
// NodeProps is the read view of one node's properties, in the node's own key order; it
// stays valid until the store changes. Get one from DirGraph::props.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "datatypes/values/values.h"
#include "graph/schema/interner.h"
#include "graph/schema/property_map.h"

namespace mavel::schema {

using interner::Symbol;
using property_map::PropertyMap;
using values::Value;

// A property value read from a node, or nothing. Used like a pointer: test it, then
// dereference it.
class PropRef {
 public:
  PropRef() = default;
  explicit PropRef(const Value* value) : value_(value) {}

  explicit operator bool() const { return value_ != nullptr; }
  const Value& operator*() const { return *value_; }
  const Value* operator->() const { return value_; }
  // The value's address, or nullptr; valid as long as this PropRef is (see above).
  const Value* get() const { return value_; }

 private:
  const Value* value_ = nullptr;
};

// The read view of one node's properties.
class NodeProps {
 public:
  explicit NodeProps(const PropertyMap& map) : map_(&map) {}

  PropRef get(Symbol name) const { return PropRef(map_->get(name)); }
  PropRef get(std::string_view name) const { return PropRef(map_->get(name)); }
  bool contains(Symbol name) const { return map_->contains(name); }
  bool contains(std::string_view name) const { return map_->contains(name); }
  size_t size() const { return map_->size(); }
  bool empty() const { return map_->empty(); }

  // The position of `name` in the node's key order, or -1 when the node lacks it.
  ptrdiff_t find(Symbol name) const {
    const Value* v = map_->get(name);
    return v == nullptr ? -1 : v - &map_->value_at(0);
  }

  // By position, 0 <= i < size(), in the node's key order.
  Symbol symbol_at(size_t i) const { return map_->symbol_at(i); }
  std::string_view key_at(size_t i) const { return map_->key_at(i); }
  PropRef value_at(size_t i) const { return PropRef(&map_->value_at(i)); }

  // Iteration in key order: `for (auto [key, value] : props)` gives the name as a
  // string_view and the value as a const reference, valid until the loop moves on.
  PropertyMap::Iterator begin() const { return map_->begin(); }
  PropertyMap::Iterator end() const { return map_->end(); }

  // A detached copy of the properties, in key order.
  PropertyMap to_map() const { return *map_; }

  // Asks for the memory that reads of these properties will touch; a pass over many nodes
  // calls it some nodes ahead of its reads. `for_write`: a write that may append follows.
  // Always inlined: GCC drops a call to a function that only prefetches, as one without
  // effect.
  [[gnu::always_inline]] void prefetch(bool for_write = false) const {
    if (map_->empty()) return;
    const Value* first = &map_->value_at(0);
    if (for_write) {
      __builtin_prefetch(first, 1);
      __builtin_prefetch(first + map_->size(), 1);
    } else {
      __builtin_prefetch(first);
      __builtin_prefetch(first + map_->size() - 1);
    }
  }

 private:
  const PropertyMap* map_;
};

}  // namespace mavel::schema
