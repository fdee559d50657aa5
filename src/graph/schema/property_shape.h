#pragma once
// Shape: an ordered list of property names shared by every property map that
// holds exactly those names in that order.
//
// A store's nodes of one type are usually loaded with the same columns, so a
// million maps hold the same few names in the same order. Their maps keep
// only their values and point at one Shape for the names. Shapes form a tree:
// the root is the empty list, and each shape's children extend it by one
// name. A shape never changes once published, so its names are read without a
// lock; creating a child takes a process-wide mutex.
//
// Shapes are never freed (maps hold plain pointers to them), so their number
// is bounded. A shape gets its first kFreeChildren children on request; past
// that, a child only for a name requested twice, so a name of its own on every
// node (one request each) adds no shapes. Once kMaxShapes shapes or
// kMaxKeySlots names exist, or for lists longer than kMaxShapeKeys, `with`
// returns nullptr and the map keeps its own names instead, as it would
// without sharing: the table never holds more than a few megabytes.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "graph/schema/interner.h"

namespace mavel::property_map {

using interner::Symbol;

class Shape {
 public:
  // Longest name list a shape holds; longer maps keep their names themselves.
  static constexpr uint32_t kMaxShapeKeys = 256;
  // Bounds on what the process-wide table ever holds.
  static constexpr size_t kMaxShapes = size_t{1} << 16;
  static constexpr size_t kMaxKeySlots = size_t{1} << 20;
  // Children a shape gets on first request; further ones only for a name
  // requested again (a name per node never fills the table).
  static constexpr uint32_t kFreeChildren = 8;

  // The empty list, root of every shape.
  static const Shape* empty();

  uint32_t size() const { return size_; }
  // The names in order; valid for the life of the process.
  const Symbol* keys() const { return keys_; }
  // The shape of size() - 1 names this one extends (nullptr for the root).
  const Shape* parent() const { return parent_; }

  // The shape of these names followed by `key`, created on first use; nullptr
  // when the table is full or the list would be too long. The caller makes
  // sure `key` is not among keys().
  const Shape* with(Symbol key) const {
    // Recent children are found without a lock; maps of one type take the same
    // path over and over.
    const Shape* c = hot_child_.load(std::memory_order_acquire);
    if (c != nullptr && c->last_ == key) return c;
    c = first_child_.load(std::memory_order_acquire);
    for (int probe = 0; c != nullptr && probe < kFastProbes; ++probe, c = c->next_sibling_) {
      if (c->last_ == key) return c;
    }
    return with_slow(key);
  }
  // These names without the one at `pos` (< size()), order kept; nullptr when
  // the table cannot take the shapes that needs.
  const Shape* without(uint32_t pos) const;

  // Shapes created so far and names they hold (for tests and accounting).
  static size_t shape_count();
  static size_t key_slot_count();

  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;

 private:
  struct KeyBuffer;
  static constexpr int kFastProbes = 8;

  Shape() = default;
  const Shape* with_slow(Symbol key) const;
  friend struct ShapeTable;

  const Symbol* keys_ = nullptr;
  const Shape* parent_ = nullptr;
  // The name array this shape's names live in; a child that extends the array's
  // last name shares it (a chain of shapes holds its names once).
  KeyBuffer* buffer_ = nullptr;
  uint32_t size_ = 0;
  Symbol last_;
  // Children created so far (under the table's mutex).
  mutable uint32_t children_ = 0;
  // Children, newest first; a child's next_sibling_ is set before it is published.
  mutable std::atomic<const Shape*> first_child_{nullptr};
  // The child last found under the mutex: an old child in use again skips it.
  mutable std::atomic<const Shape*> hot_child_{nullptr};
  const Shape* next_sibling_ = nullptr;
};

}  // namespace mavel::property_map
