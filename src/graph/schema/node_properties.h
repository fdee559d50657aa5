#pragma once
// Reading a node's properties: the only way code outside the store reads them.
//
// The store keeps node properties by type, in columns (node_columns.h), where a value
// need not exist as a stored Value. So a read hands out a PropRef, which is either empty
// (the node lacks the property) or a value that stays valid while the PropRef lives and
// the store is unchanged. Keep the PropRef, not a pointer taken from it, for as long as
// the value is needed; copy the Value to keep it past a change of the store.
//
// NodeProps is the read view of one node's properties, in the node's own key order; it
// stays valid until the store changes. Get one from DirGraph::props.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "datatypes/values/values.h"
#include "graph/schema/interner.h"
#include "graph/schema/node_columns.h"
#include "graph/schema/property_map.h"

namespace mavel::schema {

using interner::Symbol;
using property_map::PropertyMap;
using values::Value;

// The read view of one node's properties.
class NodeProps {
 public:
  NodeProps() = default;
  NodeProps(const NodeColumns* table, uint32_t row) : table_(table), row_(row) {}

  // The node's type's table (nullptr when the type has none) and the node's row in it:
  // a reader of many nodes resolves a column once per type and reads it by row.
  const NodeColumns* table() const { return table_; }
  uint32_t row() const { return row_; }

  PropRef get(Symbol name) const { return table_ ? table_->get(row_, name) : PropRef(); }
  PropRef get(std::string_view name) const;
  bool contains(Symbol name) const { return static_cast<bool>(get(name)); }
  bool contains(std::string_view name) const { return static_cast<bool>(get(name)); }
  size_t size() const { return table_ ? table_->row_size(row_) : 0; }
  bool empty() const;

  // By position, 0 <= i < size(), in the node's key order. Each walks the node's names:
  // a pass over every property iterates instead.
  Symbol symbol_at(size_t i) const { return table_->name_of(column_at(i)); }
  std::string_view key_at(size_t i) const { return symbol_at(i).view(); }
  PropRef value_at(size_t i) const { return table_->column(column_at(i)).get(row_); }

  // Iteration in key order: `for (auto [key, value] : props)` gives the name as a
  // string_view and the value as a const reference, valid until the loop moves on.
  struct Item {
    std::string_view key;
    const Value& value;
  };
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;
    // The end.
    Iterator() = default;
    Iterator(const NodeColumns* table, uint32_t row)
        : table_(table), row_(row), keys_(*table, row), done_(false) {
      settle();
    }
    Iterator(const Iterator& other)
        : table_(other.table_),
          row_(other.row_),
          keys_(other.keys_),
          done_(other.done_),
          at_(other.at_),
          column_(other.column_),
          scratch_(other.scratch_),
          value_(other.value_ == &other.scratch_ ? &scratch_ : other.value_) {}
    Iterator& operator=(const Iterator& other) {
      if (this != &other) {
        table_ = other.table_;
        row_ = other.row_;
        keys_ = other.keys_;
        done_ = other.done_;
        at_ = other.at_;
        column_ = other.column_;
        scratch_ = other.scratch_;
        value_ = other.value_ == &other.scratch_ ? &scratch_ : other.value_;
      }
      return *this;
    }
    Item operator*() const { return Item{table_->name_of(column_).view(), *value_}; }
    Iterator& operator++() {
      ++at_;
      settle();
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.done_ == b.done_ && (a.done_ || a.at_ == b.at_);
    }
    friend bool operator!=(const Iterator& a, const Iterator& b) { return !(a == b); }

   private:
    // Moves to the row's next key and reads its value.
    void settle() {
      auto read = [&](uint32_t c) {
        return (value_ = table_->column(c).read(row_, scratch_)) != nullptr;
      };
      done_ = !keys_.next(column_, read);
    }
    const NodeColumns* table_ = nullptr;
    uint32_t row_ = 0;
    NodeColumns::KeyCursor keys_;
    bool done_ = true;
    uint32_t at_ = 0;  // keys passed
    uint32_t column_ = 0;
    Value scratch_;
    const Value* value_ = nullptr;
  };
  Iterator begin() const { return table_ ? Iterator(table_, row_) : Iterator(); }
  Iterator end() const { return Iterator(); }

  // Calls f(name, value) for each property in key order: one walk over the type's
  // columns, where a loop over positions walks them once per position.
  template <typename F>
  void for_each(F&& f) const {
    if (table_ == nullptr) return;
    Value scratch;
    table_->for_each_value(row_, scratch,
                           [&](uint32_t c, const Value& value) { f(table_->name_of(c), value); });
  }

  // A detached copy of the properties, in key order.
  PropertyMap to_map() const;

  // Asks for the memory that reads of these properties will touch: the row's cell in each
  // of its type's dense columns. A pass over scattered nodes calls it some nodes ahead of
  // its reads. Always inlined: GCC drops a call to a function that only prefetches, as one
  // without effect.
  [[gnu::always_inline]] void prefetch(bool for_write = false) const {
    (void)for_write;
    if (table_ == nullptr) return;
    const size_t columns = table_->column_count();
    for (size_t c = 0; c < columns; ++c) table_->column(static_cast<uint32_t>(c)).prefetch(row_);
  }

 private:
  uint32_t column_at(size_t i) const;

  const NodeColumns* table_ = nullptr;
  uint32_t row_ = 0;
};

// for_each over a connection's map, so code can walk either kind of properties.
template <typename F>
void for_each_property(const PropertyMap& map, F&& f) {
  for (size_t i = 0; i < map.size(); ++i) f(map.symbol_at(i), map.value_at(i));
}
template <typename F>
void for_each_property(NodeProps props, F&& f) {
  props.for_each(std::forward<F>(f));
}

}  // namespace mavel::schema
