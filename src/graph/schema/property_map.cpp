#include "graph/schema/property_map.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>

#include "graph/schema/value_block_pool.h"

namespace mavel::property_map {
namespace {

// Position-table slots of a block: at most half of them are ever used.
uint32_t index_slots(uint32_t cap, bool own_keys) {
  return own_keys && cap >= PropertyMap::kIndexedFrom ? std::bit_ceil(cap) * 2 : 0;
}

size_t block_bytes(uint32_t cap, bool own_keys) {
  return size_t{cap} * (sizeof(Value) + (own_keys ? sizeof(Symbol) : 0)) +
         size_t{index_slots(cap, own_keys)} * sizeof(uint32_t);
}

uint32_t index_home(Symbol key, uint32_t mask) {
  // Interned ids are dense: spread them over the table.
  return static_cast<uint32_t>((uint64_t{key.id()} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

thread_local uint64_t t_key_comparisons = 0;

// Blocks come from the slab pool (16-byte aligned), which costs a 64-byte
// block 64 bytes where malloc would take 80.
static_assert(alignof(Value) <= 16);

Value* allocate_block(uint32_t cap, bool own_keys) {
  return static_cast<Value*>(allocate_value_block(block_bytes(cap, own_keys)));
}

void free_block(Value* block, uint32_t cap, bool own_keys) {
  free_value_block(block, block_bytes(cap, own_keys));
}

}  // namespace

PropertyMap::PropertyMap(const PropertyMap& other) : bits_(0) { copy_from(other); }

PropertyMap& PropertyMap::operator=(const PropertyMap& other) {
  if (this != &other) {
    PropertyMap copy(other);
    destroy();
    move_from(copy);
  }
  return *this;
}

PropertyMap& PropertyMap::operator=(PropertyMap&& other) noexcept {
  if (this != &other) {
    destroy();
    move_from(other);
  }
  return *this;
}

void PropertyMap::destroy() noexcept {
  size_t n = size();
  if (is_inline()) {
    if (n == 1) s_.inline_value.~Value();
  } else {
    for (size_t i = 0; i < n; ++i) s_.heap.values[i].~Value();
    free_block(s_.heap.values, cap(), s_.heap.shape == nullptr);
  }
  bits_ = 0;
}

void PropertyMap::copy_from(const PropertyMap& other) {
  size_t n = other.size();
  if (n == 0) return;
  if (n == 1) {
    new (&s_.inline_value) Value(other.values()[0]);
    inline_key_ = other.keys()[0];
    bits_ = 1;
    return;
  }
  // A copy shares the source's shape; a source with its own names gets its own too.
  const Shape* shape = other.s_.heap.shape;
  const uint32_t cap = static_cast<uint32_t>(n);
  Value* block = allocate_block(cap, shape == nullptr);
  size_t i = 0;
  try {
    for (; i < n; ++i) new (&block[i]) Value(other.values()[i]);
  } catch (...) {
    for (size_t j = 0; j < i; ++j) block[j].~Value();
    free_block(block, cap, shape == nullptr);
    throw;
  }
  s_.heap.values = block;
  s_.heap.shape = shape;
  set_cap(cap);
  bits_ = static_cast<uint32_t>(n) | kHeapBit;
  if (shape == nullptr) {
    std::copy(other.own_keys(), other.own_keys() + n, own_keys());
    if (has_index()) rebuild_index();
  }
}

void PropertyMap::grow_to(uint32_t cap) {
  size_t n = size();
  if (!is_inline() && cap <= this->cap()) return;
  if (is_inline() && cap <= 1) return;
  // The shape of the names so far; nullptr keeps them in the block.
  const Shape* shape = nullptr;
  if (!is_inline()) {
    shape = s_.heap.shape;
  } else if (cap <= Shape::kMaxShapeKeys) {
    shape = n == 0 ? Shape::empty() : Shape::empty()->with(inline_key_);
  }
  Value* block = allocate_block(cap, shape == nullptr);
  if (shape == nullptr) {
    const Symbol* old_keys = keys();
    std::copy(old_keys, old_keys + n, reinterpret_cast<Symbol*>(block + cap));
  }
  // Moves of Value never throw.
  for (size_t i = 0; i < n; ++i) {
    new (&block[i]) Value(std::move(values()[i]));
    values()[i].~Value();
  }
  if (!is_inline()) free_block(s_.heap.values, this->cap(), s_.heap.shape == nullptr);
  s_.heap.values = block;
  s_.heap.shape = shape;
  set_cap(cap);
  bits_ = static_cast<uint32_t>(n) | kHeapBit;
  if (has_index()) rebuild_index();
}

// Moves a shaped heap map's names into its own block: its next name list has
// no shape.
void PropertyMap::keep_own_keys() {
  const size_t n = size();
  const uint32_t c = cap();
  Value* block = allocate_block(c, true);
  const Symbol* old_keys = s_.heap.shape->keys();
  std::copy(old_keys, old_keys + n, reinterpret_cast<Symbol*>(block + c));
  for (size_t i = 0; i < n; ++i) {
    new (&block[i]) Value(std::move(s_.heap.values[i]));
    s_.heap.values[i].~Value();
  }
  free_block(s_.heap.values, c, false);
  s_.heap.values = block;
  s_.heap.shape = nullptr;
  if (has_index()) rebuild_index();
}

void PropertyMap::reserve(size_t n) {
  if (n > 0x7FFFFFFFu) throw std::length_error("PropertyMap too large");
  grow_to(static_cast<uint32_t>(n));
}

void PropertyMap::index_insert(Symbol key, uint32_t pos) {
  uint32_t* table = index_table();
  const uint32_t mask = index_slots(cap(), true) - 1;
  uint32_t h = index_home(key, mask);
  while (table[h] != 0) h = (h + 1) & mask;
  table[h] = pos + 1;
}

void PropertyMap::rebuild_index() {
  std::fill_n(index_table(), index_slots(cap(), true), 0u);
  const Symbol* k = own_keys();
  const uint32_t n = static_cast<uint32_t>(size());
  for (uint32_t i = 0; i < n; ++i) index_insert(k[i], i);
}

ptrdiff_t PropertyMap::find_index(Symbol key) const {
  const Symbol* k = keys();
  if (has_index()) {
    const uint32_t* table = index_table();
    const uint32_t mask = index_slots(cap(), true) - 1;
    for (uint32_t h = index_home(key, mask); table[h] != 0; h = (h + 1) & mask) {
      ++t_key_comparisons;
      if (k[table[h] - 1] == key) return static_cast<ptrdiff_t>(table[h] - 1);
    }
    return -1;
  }
  size_t n = size();
  for (size_t i = 0; i < n; ++i) {
    ++t_key_comparisons;
    if (k[i] == key) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

uint64_t key_comparisons_for_testing() { return t_key_comparisons; }

ptrdiff_t PropertyMap::find_index(std::string_view key) const {
  size_t n = size();
  if (n == 0) return -1;
  // Few entries: compare texts directly (no lock); many: one interner probe, then ids.
  constexpr size_t kComparedTexts = 8;
  if (n <= kComparedTexts) {
    const Symbol* k = keys();
    for (size_t i = 0; i < n; ++i) {
      if (k[i].view() == key) return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }
  std::optional<Symbol> sym = Symbol::find(key);
  return sym ? find_index(*sym) : -1;
}

const Value* PropertyMap::get(std::string_view key) const {
  ptrdiff_t i = find_index(key);
  return i < 0 ? nullptr : &values()[i];
}

void PropertyMap::append_slow(Symbol key, Value value) {
  size_t n = size();
  if (n >= 0x7FFFFFFFu) throw std::length_error("PropertyMap too large");
  if (is_inline()) {
    if (n == 0) {
      new (&s_.inline_value) Value(std::move(value));
      inline_key_ = key;
      bits_ = 1;
      return;
    }
    grow_to(2);
  } else if (n == cap()) {
    // Maps are small and usually filled to their exact size by a load, so a
    // later property (an update, a stored result) grows the block by a
    // quarter: a million updated nodes then hold about one entry more each,
    // not twice their properties.
    grow_to(cap() + std::max<uint32_t>(1, cap() / 4));
  }
  const Shape* next = nullptr;
  if (s_.heap.shape != nullptr) {
    next = s_.heap.shape->with(key);
    if (next == nullptr) keep_own_keys();
  }
  new (&s_.heap.values[n]) Value(std::move(value));
  if (next != nullptr) {
    s_.heap.shape = next;
  } else {
    own_keys()[n] = key;
  }
  bits_ = static_cast<uint32_t>(n + 1) | kHeapBit;
  if (has_index()) index_insert(key, static_cast<uint32_t>(n));
}

void PropertyMap::set(Symbol key, Value value) {
  ptrdiff_t i = find_index(key);
  if (i >= 0) {
    values()[i] = std::move(value);
    return;
  }
  append_unchecked(key, std::move(value));
}

void PropertyMap::set(Symbol key, Value value, SetHint& hint) {
  const Shape* own = shape();
  ptrdiff_t i;
  if (own != nullptr && own == hint.shape) {
    i = hint.position;
  } else {
    i = find_index(key);
    hint = SetHint{own, i};
  }
  if (i >= 0) {
    values()[i] = std::move(value);
    return;
  }
  append_unchecked(key, std::move(value));
}

bool PropertyMap::set_if_absent(Symbol key, Value value) {
  if (find_index(key) >= 0) return false;
  append_unchecked(key, std::move(value));
  return true;
}

void PropertyMap::remove_at(size_t i) {
  const size_t n = size();
  if (n == 1) {
    destroy();
    return;
  }
  // Heap maps with a shape: find the shape of the names left first (it may
  // allocate); without one, the names move into the block.
  const Shape* next = nullptr;
  if (!is_inline() && s_.heap.shape != nullptr) {
    next = s_.heap.shape->without(static_cast<uint32_t>(i));
    if (next == nullptr) keep_own_keys();
  }
  Value* v = values();
  for (size_t j = i; j + 1 < n; ++j) v[j] = std::move(v[j + 1]);
  v[n - 1].~Value();
  if (next != nullptr) {
    s_.heap.shape = next;
  } else {
    Symbol* k = own_keys();
    for (size_t j = i; j + 1 < n; ++j) k[j] = k[j + 1];
  }
  bits_ = static_cast<uint32_t>(n - 1) | kHeapBit;
  // The later entries moved down one position.
  if (has_index()) rebuild_index();
}

std::optional<Value> PropertyMap::take(std::string_view key) {
  ptrdiff_t i = find_index(key);
  if (i < 0) return std::nullopt;
  std::optional<Value> out(std::move(values()[i]));
  remove_at(static_cast<size_t>(i));
  return out;
}

std::optional<Value> PropertyMap::take(Symbol key) {
  ptrdiff_t i = find_index(key);
  if (i < 0) return std::nullopt;
  std::optional<Value> out(std::move(values()[i]));
  remove_at(static_cast<size_t>(i));
  return out;
}

void PropertyMap::clear() { destroy(); }

bool operator==(const PropertyMap& a, const PropertyMap& b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  if (a.shape() != nullptr && a.shape() == b.shape()) {
    for (size_t i = 0; i < n; ++i) {
      if (!(a.value_at(i) == b.value_at(i))) return false;
    }
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    const Value* other = b.get(a.symbol_at(i));
    if (other == nullptr || !(*other == a.value_at(i))) return false;
  }
  return true;
}

size_t PropertyMap::heap_bytes() const {
  return is_inline() ? 0 : block_bytes(cap(), s_.heap.shape == nullptr);
}

}  // namespace mavel::property_map
