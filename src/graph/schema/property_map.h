#pragma once
// PropertyMap: the property map of one node or connection.
//
// A compact insertion-ordered map from interned property name to Value.
// Lookups scan the (usually short) entry list; only a block that keeps its own
// names and has room for kIndexedFrom entries or more also holds a table of
// positions by name, so that writing many properties to one map stays linear. A map
// with at most one entry keeps it inline (24 bytes in all, no heap block), so
// a connection with a single weight costs no allocation. A larger map keeps
// its values in one heap block and its names in a Shape shared with every
// map that has the same names in the same order (see property_shape.h); when
// no shape can be had, the names follow the values in the block instead.
// Blocks come from a slab pool by size (value_block_pool.h).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "datatypes/values/values.h"
#include "graph/schema/interner.h"
#include "graph/schema/property_shape.h"

namespace mavel::property_map {

using interner::Symbol;
using values::Value;

class PropertyMap {
 public:
  PropertyMap() noexcept : bits_(0) {}
  // Loads move maps around several times per row: the empty (moved-from)
  // case of the destructor and every move stay inline.
  ~PropertyMap() {
    if (bits_ != 0) destroy();
  }
  PropertyMap(const PropertyMap& other);
  PropertyMap(PropertyMap&& other) noexcept : bits_(0) { move_from(other); }
  PropertyMap& operator=(const PropertyMap& other);
  PropertyMap& operator=(PropertyMap&& other) noexcept;

  size_t size() const { return bits_ & ~kHeapBit; }
  bool empty() const { return size() == 0; }

  // The value stored under `key`, or nullptr. Pointers stay valid until the
  // next change of the map.
  const Value* get(std::string_view key) const;
  const Value* get(Symbol key) const {
    // Property reads in filters and sorts come here once per node: inline,
    // with the shared names (hot in cache) scanned before the value is read.
    if (is_inline()) return bits_ != 0 && inline_key_ == key ? &s_.inline_value : nullptr;
    if (has_index()) {
      ptrdiff_t i = find_index(key);
      return i < 0 ? nullptr : &s_.heap.values[i];
    }
    const Symbol* k = s_.heap.shape != nullptr ? s_.heap.shape->keys() : own_keys();
    const size_t n = size();
    for (size_t i = 0; i < n; ++i) {
      if (k[i] == key) return &s_.heap.values[i];
    }
    return nullptr;
  }
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  bool contains(Symbol key) const { return get(key) != nullptr; }

  // Sets `key` to `value`: an existing entry keeps its position, a new one is
  // appended at the end.
  void set(Symbol key, Value value);
  void set(std::string_view key, Value value) { set(Symbol(key), std::move(value)); }
  // Where a run of writes of one name found it on the last map with a shape: maps of one
  // shape hold their names at the same positions, so a run over many such maps searches
  // once per shape.
  struct SetHint {
    const Shape* shape = nullptr;
    ptrdiff_t position = -1;  // -1: the name is not among the shape's names
  };
  // set() for a run of maps written under one name with one hint.
  void set(Symbol key, Value value, SetHint& hint);
  // Adds the entry only when `key` is absent; true when it was added.
  bool set_if_absent(Symbol key, Value value);
  // Appends without checking for an existing entry; the caller guarantees that
  // `key` is absent (fast path for loaders that build a map from distinct names).
  void append_unchecked(Symbol key, Value value) {
    // Fast path: a heap block with room left (as after reserve()).
    const size_t n = size();
    if (!is_inline() && n < cap()) {
      if (s_.heap.shape != nullptr) {
        const Shape* next = s_.heap.shape->with(key);
        if (next != nullptr) {
          new (&s_.heap.values[n]) Value(std::move(value));
          s_.heap.shape = next;
          bits_ = static_cast<uint32_t>(n + 1) | kHeapBit;
          return;
        }
      } else {
        new (&s_.heap.values[n]) Value(std::move(value));
        own_keys()[n] = key;
        bits_ = static_cast<uint32_t>(n + 1) | kHeapBit;
        if (has_index()) index_insert(key, static_cast<uint32_t>(n));
        return;
      }
    }
    append_slow(key, std::move(value));
  }

  // Removes the entry of `key`, keeping the order of the others; returns the
  // removed value, or nothing when the key was absent.
  std::optional<Value> take(std::string_view key);
  std::optional<Value> take(Symbol key);
  bool erase(std::string_view key) { return take(key).has_value(); }
  bool erase(Symbol key) { return take(key).has_value(); }
  void clear();
  // Makes room for `n` entries in total.
  void reserve(size_t n);

  // Entry access by position (0 <= i < size()), in insertion order.
  Symbol symbol_at(size_t i) const { return keys()[i]; }
  // The shared name list of a map whose values live on the heap, or nullptr
  // (inline maps, and maps that keep their own names). Maps with the same
  // shape have the same names at the same positions.
  const Shape* shape() const { return is_inline() ? nullptr : s_.heap.shape; }
  std::string_view key_at(size_t i) const { return keys()[i].view(); }
  const Value& value_at(size_t i) const { return values()[i]; }
  Value& value_at_mut(size_t i) { return values()[i]; }

  // Same entries, whatever their order.
  friend bool operator==(const PropertyMap& a, const PropertyMap& b);
  friend bool operator!=(const PropertyMap& a, const PropertyMap& b) { return !(a == b); }

  // Iteration in insertion order: `for (auto [key, value] : map)` gives the
  // key as a string_view and the value as a const reference.
  struct Item {
    std::string_view key;
    const Value& value;
  };
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;
    Iterator(const PropertyMap* map, size_t i) : map_(map), i_(i) {}
    Item operator*() const { return Item{map_->key_at(i_), map_->value_at(i_)}; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator t = *this;
      ++i_;
      return t;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }
    friend bool operator!=(const Iterator& a, const Iterator& b) { return a.i_ != b.i_; }

   private:
    const PropertyMap* map_;
    size_t i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // Bytes held on the heap by this map's own block (not by long texts, nor
  // by shared shapes).
  size_t heap_bytes() const;

  // Capacity from which a block with its own names holds a position table.
  static constexpr uint32_t kIndexedFrom = 64;

 private:
  // Heap block: `cap` Values; then, when `shape` is nullptr, `cap` Symbols
  // holding the names. The capacity lives in inline_key_'s bits.
  struct HeapRef {
    Value* values;
    const Shape* shape;
  };
  union Storage {
    Storage() {}
    ~Storage() {}
    Value inline_value;
    HeapRef heap;
  };

  static constexpr uint32_t kHeapBit = 0x80000000u;
  bool is_inline() const { return (bits_ & kHeapBit) == 0; }
  const Value* values() const { return is_inline() ? &s_.inline_value : s_.heap.values; }
  Value* values() { return is_inline() ? &s_.inline_value : s_.heap.values; }
  uint32_t cap() const { return std::bit_cast<uint32_t>(inline_key_); }
  void set_cap(uint32_t cap) { inline_key_ = std::bit_cast<Symbol>(cap); }
  // The names that follow the values in a block without a shape.
  Symbol* own_keys() const { return reinterpret_cast<Symbol*>(s_.heap.values + cap()); }
  const Symbol* keys() const {
    if (is_inline()) return &inline_key_;
    return s_.heap.shape != nullptr ? s_.heap.shape->keys() : own_keys();
  }
  bool has_index() const {
    return !is_inline() && s_.heap.shape == nullptr && cap() >= kIndexedFrom;
  }
  // The position table after the names: slots hold position + 1, 0 is free.
  uint32_t* index_table() const { return reinterpret_cast<uint32_t*>(own_keys() + cap()); }
  void index_insert(Symbol key, uint32_t pos);
  void rebuild_index();
  ptrdiff_t find_index(Symbol key) const;
  ptrdiff_t find_index(std::string_view key) const;
  void grow_to(uint32_t cap);
  void keep_own_keys();
  void append_slow(Symbol key, Value value);
  void remove_at(size_t i);
  void destroy() noexcept;
  // Leaves `other` empty; `this` must be empty.
  void move_from(PropertyMap& other) noexcept {
    if (other.is_inline()) {
      if (other.size() == 1) {
        new (&s_.inline_value) Value(std::move(other.s_.inline_value));
        other.s_.inline_value.~Value();
        inline_key_ = other.inline_key_;
      }
    } else {
      s_.heap = other.s_.heap;
      inline_key_ = other.inline_key_;
    }
    bits_ = other.bits_;
    other.bits_ = 0;
  }
  void copy_from(const PropertyMap& other);

  Storage s_;
  // The key of an inline entry; the block's capacity in heap mode.
  Symbol inline_key_;
  // The entry count, with kHeapBit set while the entries live in a heap block
  // (inline storage has room for exactly one entry).
  uint32_t bits_;
};

// Keys compared by map lookups on this thread so far (bounds the work of
// writes in tests).
uint64_t key_comparisons_for_testing();

static_assert(sizeof(PropertyMap) == 24, "PropertyMap must stay 24 bytes");

}  // namespace mavel::property_map
