#include "graph/schema/property_shape.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "util/safe_growth.h"

namespace mavel::property_map {

// Names of one or more shapes. Slots below `used` never change once written;
// only the table's mutex holder appends.
struct Shape::KeyBuffer {
  std::unique_ptr<Symbol[]> keys;
  uint32_t cap = 0;
  uint32_t used = 0;
};

struct ShapeTable {
  // True when (parent, key) was the last transition refused in its slot;
  // otherwise remembers it.
  bool seen_before(const Shape& parent, Symbol key) {
    const uint64_t h = (reinterpret_cast<uintptr_t>(&parent) >> 4) ^ (uint64_t{key.id()} << 20);
    Candidate& c = candidates[(h * 0x9E3779B97F4A7C15ull) >> 52];
    if (c.parent == &parent && c.key == key.id()) return true;
    c = Candidate{&parent, key.id()};
    return false;
  }

  std::mutex mu;
  // Every child by (parent, name): the lock-free probe sees only a few.
  absl::flat_hash_map<std::pair<const Shape*, uint32_t>, const Shape*> children;
  // Transitions refused once, by (parent, name) hash: a shape with many
  // children gets another only for a name asked for twice in a row of its slot.
  struct Candidate {
    const Shape* parent = nullptr;
    uint32_t key = 0;
  };
  static constexpr size_t kCandidateSlots = 4096;
  std::array<Candidate, kCandidateSlots> candidates{};
  std::atomic<size_t> shapes{1};
  std::atomic<size_t> key_slots{0};
  Shape root;

  const Shape* child_locked(const Shape& parent, Symbol key) {
    auto it = children.find({&parent, key.id()});
    if (it != children.end()) {
      parent.hot_child_.store(it->second, std::memory_order_release);
      return it->second;
    }
    const uint32_t n = parent.size_;
    if (n >= Shape::kMaxShapeKeys || shapes.load(std::memory_order_relaxed) >= Shape::kMaxShapes) {
      return nullptr;
    }
    if (parent.children_ >= Shape::kFreeChildren && !seen_before(parent, key)) return nullptr;
    // Everything that can fail to allocate comes before the first change: the
    // table's room for the new entry, the child, a fresh key buffer.
    util::room_for_one_more(children);
    auto child = std::unique_ptr<Shape>(new Shape());
    Shape::KeyBuffer* buf = parent.buffer_;
    if (buf != nullptr && buf->used == n && n < buf->cap) {
      // The parent ends its buffer: the child shares it.
      buf->keys[n] = key;
      buf->used = n + 1;
    } else {
      // Room for a few more names, so the chain this child starts shares it.
      const uint32_t cap = std::min(Shape::kMaxShapeKeys, n + 1 + std::max<uint32_t>(4, n / 2));
      if (key_slots.load(std::memory_order_relaxed) + cap > Shape::kMaxKeySlots) return nullptr;
      auto fresh = std::make_unique<Shape::KeyBuffer>();
      fresh->keys = std::make_unique<Symbol[]>(cap);
      std::copy(parent.keys_, parent.keys_ + n, fresh->keys.get());
      fresh->keys[n] = key;
      fresh->cap = cap;
      fresh->used = n + 1;
      key_slots.fetch_add(cap, std::memory_order_relaxed);
      buf = fresh.release();  // owned by the table for the life of the process
    }
    child->keys_ = buf->keys.get();
    child->buffer_ = buf;
    child->parent_ = &parent;
    child->size_ = n + 1;
    child->last_ = key;
    child->next_sibling_ = parent.first_child_.load(std::memory_order_relaxed);
    ++parent.children_;
    const Shape* out = child.release();
    children.emplace(std::make_pair(&parent, key.id()), out);
    shapes.fetch_add(1, std::memory_order_relaxed);
    parent.first_child_.store(out, std::memory_order_release);
    return out;
  }
};

namespace {

ShapeTable& table() {
  // Never destroyed: maps may outlive static destruction order.
  static ShapeTable* t = new ShapeTable();
  return *t;
}

}  // namespace

const Shape* Shape::empty() { return &table().root; }

const Shape* Shape::with_slow(Symbol key) const {
  ShapeTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.child_locked(*this, key);
}

const Shape* Shape::without(uint32_t pos) const {
  const Shape* s = this;
  for (uint32_t k = size_; k > pos; --k) s = s->parent_;
  for (uint32_t j = pos + 1; j < size_ && s != nullptr; ++j) s = s->with(keys_[j]);
  return s;
}

size_t Shape::shape_count() { return table().shapes.load(std::memory_order_relaxed); }
size_t Shape::key_slot_count() { return table().key_slots.load(std::memory_order_relaxed); }

}  // namespace mavel::property_map
