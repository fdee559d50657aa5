#pragma once
// A compact map from 64-bit keys to 32-bit values for bulk work (id columns of a load,
// per-load connection tables), and the cache hint it is built around.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace mavel::util {

// Asks for the cache line at `p`. GCC 12 silently drops __builtin_prefetch
// when the address comes out of a hash mix like the one below, so x86 gets
// the instruction itself.
inline void prefetch_line(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// Map from a 64-bit key to a 32-bit value for bulk work: one open-addressing
// table of 16-byte slots (key, value and a fill mark, so every key and value
// is allowed), linear probing, at most three quarters full. A lookup costs one
// cache line in the common case, and prefetch() lets a caller overlap the
// misses of rows it will probe next. Keys are mixed with a per-process seed,
// so crafted keys cannot aim at one probe chain.
class PackedKeyMap {
 public:
  PackedKeyMap() = default;
  ~PackedKeyMap() { release(); }
  PackedKeyMap(PackedKeyMap&& other) noexcept { take(other); }
  PackedKeyMap& operator=(PackedKeyMap&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  PackedKeyMap(const PackedKeyMap&) = delete;
  PackedKeyMap& operator=(const PackedKeyMap&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t bucket_count() const { return buckets_; }
  // Makes room for `n` keys in total without growing again.
  void reserve(size_t n);
  // Drops every key; the table keeps its memory.
  void clear();

  // The value filed under `key`, or nullptr. Valid until the next insertion.
  const uint32_t* find(uint64_t key) const {
    if (buckets_ == 0) return nullptr;
    for (size_t b = bucket_of(key);; b = (b + 1) & mask_) {
      const Slot& s = slots_[b];
      if (!s.full) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  // The value filed under `key`, filing `fresh` first when the key is absent
  // (second: true then). The reference stays valid until the next insertion.
  std::pair<uint32_t*, bool> try_emplace(uint64_t key, uint32_t fresh) {
    if (4 * (size_ + 1) > 3 * buckets_) grow();
    for (size_t b = bucket_of(key);; b = (b + 1) & mask_) {
      Slot& s = slots_[b];
      if (!s.full) {
        s.key = key;
        s.value = fresh;
        s.full = 1;
        ++size_;
        return {&s.value, true};
      }
      if (s.key == key) return {&s.value, false};
    }
  }
  // A cache hint for a later find or try_emplace of `key`.
  void prefetch(uint64_t key) const {
    if (buckets_ != 0) prefetch_line(slots_ + bucket_of(key));
  }
  // Bytes held by the slot array.
  size_t heap_bytes() const { return buckets_ * sizeof(Slot); }

 private:
  struct Slot {
    uint64_t key;
    uint32_t value;
    uint32_t full;
  };
  size_t bucket_of(uint64_t key) const {
    uint64_t x = key ^ seed_;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<size_t>(x ^ (x >> 31)) & mask_;
  }
  void grow();
  void rehash(size_t buckets);
  void release() noexcept;
  void take(PackedKeyMap& other) noexcept;
  static void free_slots(Slot* slots, void* mapping, size_t mapped) noexcept;
  static uint64_t process_seed();

  // Zeroed slots; large tables are mapped on their own with huge pages asked
  // for, so that random probes do not pay a page walk each.
  Slot* slots_ = nullptr;
  size_t buckets_ = 0;
  size_t mask_ = 0;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // the mapping behind slots_, or nullptr (calloc)
  size_t mapped_bytes_ = 0;
  uint64_t seed_ = process_seed();
};

}  // namespace mavel::util
