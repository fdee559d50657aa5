#pragma once
// Growing an abseil hash table so that a failed allocation leaves it intact.
//
// The installed abseil (20220623) sets a table's new capacity before it
// allocates the new backing array; when that allocation throws, the table is
// left with the new capacity over the old array, and its destructor reads
// and frees garbage. reserve_safely() allocates the new array first and
// parks it; the table's own allocation then takes the parked block (the
// module's operator new hands it over) and cannot fail. A failure to get the
// block throws std::bad_alloc before the table is touched.

#include <absl/base/config.h>
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/container/internal/raw_hash_set.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>

// The capacity arithmetic below uses container_internal names of this release,
// and the failure it works around is this release's: another one needs both
// checked again (the CMake configure refuses it too).
static_assert(ABSL_LTS_RELEASE_VERSION == 20220623,
              "util/safe_growth.h is written for abseil 20220623");

namespace mavel::util {

namespace safe_growth_detail {
// Non-zero while a block is parked.
extern std::atomic<int> g_parked;
void* take(std::size_t bytes) noexcept;
}  // namespace safe_growth_detail

// Allocates `bytes` with operator new (may throw std::bad_alloc) and parks
// the block for the next allocation of exactly that size.
void park_block(std::size_t bytes);
// Frees a parked block nobody took.
void release_parked_block() noexcept;

// The parked block when one of exactly `bytes` bytes is parked (it is handed
// over), else nullptr. Asked by the module's operator new on every call.
inline void* take_parked_block(std::size_t bytes) noexcept {
  if (safe_growth_detail::g_parked.load(std::memory_order_relaxed) == 0) [[likely]] {
    return nullptr;
  }
  return safe_growth_detail::take(bytes);
}

// m.reserve(n) for an absl::flat_hash_map or flat_hash_set, with the backing
// array allocated before the table changes (see the file comment).
template <typename Table>
void reserve_safely(Table& m, std::size_t n) {
  namespace ci = absl::container_internal;
  if (n <= m.size()) return;
  const std::size_t cap = ci::NormalizeCapacity(ci::GrowthToLowerboundCapacity(n));
  if (cap <= m.capacity()) {
    m.reserve(n);  // allocates nothing
    return;
  }
  using Slot = typename Table::slot_type;
  park_block(ci::AllocSize(cap, sizeof(Slot), alignof(Slot)));
  struct Release {
    ~Release() { release_parked_block(); }
  } release;
  m.reserve(n);
}

// Makes room for `extra` more items in a std::vector before anything changes,
// growing by doubling: reserving the exact size each time would copy the whole
// vector on every call.
template <typename Vector>
void room_for_more_items(Vector& v, std::size_t extra) {
  if (v.capacity() - v.size() < extra) v.reserve(std::max(v.size() + extra, v.size() * 2));
}

// Makes room for one more entry: the insertion that follows cannot grow the
// table. (A table with erased entries may still grow early, to clear its
// tombstones; the tables built this way are filled, not thinned.)
template <typename Table>
void room_for_one_more(Table& m) {
  namespace ci = absl::container_internal;
  if (m.capacity() == 0 || m.size() + 1 > ci::CapacityToGrowth(m.capacity())) {
    reserve_safely(m, m.size() + 1);
  }
}

// An absl::flat_hash_map whose copies and insertions survive a failed
// allocation: the table grows only through reserve_safely, and every key and
// value is made before it goes into its slot (moves into a slot never
// throw), so a throw leaves the map as it was. Lookups, iteration and erase
// are the base's.
template <typename K, typename V, typename Hash = absl::container_internal::hash_default_hash<K>,
          typename Eq = absl::container_internal::hash_default_eq<K>>
class SafeHashMap : public absl::flat_hash_map<K, V, Hash, Eq> {
  using Base = absl::flat_hash_map<K, V, Hash, Eq>;

 public:
  using iterator = typename Base::iterator;

  SafeHashMap() = default;
  SafeHashMap(std::initializer_list<typename Base::value_type> entries) : Base() {
    reserve(entries.size());
    for (const auto& [key, value] : entries) try_emplace(key, value);
  }
  SafeHashMap(const SafeHashMap& other) : Base() {
    reserve(other.size());
    for (const auto& [key, value] : other) {
      K k(key);
      V v(value);
      Base::try_emplace(std::move(k), std::move(v));
    }
  }
  SafeHashMap(SafeHashMap&&) noexcept = default;
  SafeHashMap& operator=(const SafeHashMap& other) {
    if (this != &other) {
      SafeHashMap copy(other);
      this->swap(copy);
    }
    return *this;
  }
  SafeHashMap& operator=(SafeHashMap&&) noexcept = default;

  void reserve(std::size_t n) { reserve_safely(static_cast<Base&>(*this), n); }

  template <typename KeyArg, typename... Args>
  std::pair<iterator, bool> try_emplace(KeyArg&& key, Args&&... args) {
    iterator it = this->find(key);
    if (it != this->end()) return {it, false};
    K k(std::forward<KeyArg>(key));
    if constexpr (sizeof...(Args) == 0 && std::is_nothrow_default_constructible_v<V>) {
      // Nothing to make ahead: the value is made in its slot and cannot throw.
      room_for_one_more(static_cast<Base&>(*this));
      return Base::try_emplace(std::move(k));
    } else {
      V v(std::forward<Args>(args)...);
      room_for_one_more(static_cast<Base&>(*this));
      return Base::try_emplace(std::move(k), std::move(v));
    }
  }
  template <typename KeyArg, typename M>
  std::pair<iterator, bool> insert_or_assign(KeyArg&& key, M&& value) {
    iterator it = this->find(key);
    if (it == this->end()) return try_emplace(std::forward<KeyArg>(key), std::forward<M>(value));
    it->second = std::forward<M>(value);
    return {it, false};
  }
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    std::pair<K, V> entry(std::forward<Args>(args)...);
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  template <typename KeyArg>
  V& operator[](KeyArg&& key) {
    return try_emplace(std::forward<KeyArg>(key)).first->second;
  }
};

// The set form of SafeHashMap.
template <typename T, typename Hash = absl::container_internal::hash_default_hash<T>,
          typename Eq = absl::container_internal::hash_default_eq<T>>
class SafeHashSet : public absl::flat_hash_set<T, Hash, Eq> {
  using Base = absl::flat_hash_set<T, Hash, Eq>;

 public:
  using iterator = typename Base::iterator;

  SafeHashSet() = default;
  SafeHashSet(std::initializer_list<T> items) : Base() {
    reserve(items.size());
    for (const T& item : items) insert(item);
  }
  SafeHashSet(const SafeHashSet& other) : Base() {
    reserve(other.size());
    for (const T& item : other) {
      T copy(item);
      Base::insert(std::move(copy));
    }
  }
  SafeHashSet(SafeHashSet&&) noexcept = default;
  SafeHashSet& operator=(const SafeHashSet& other) {
    if (this != &other) {
      SafeHashSet copy(other);
      this->swap(copy);
    }
    return *this;
  }
  SafeHashSet& operator=(SafeHashSet&&) noexcept = default;

  void reserve(std::size_t n) { reserve_safely(static_cast<Base&>(*this), n); }

  template <typename Arg>
  std::pair<iterator, bool> insert(Arg&& item) {
    iterator it = this->find(item);
    if (it != this->end()) return {it, false};
    T copy(std::forward<Arg>(item));
    room_for_one_more(static_cast<Base&>(*this));
    return Base::insert(std::move(copy));
  }
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return insert(T(std::forward<Args>(args)...));
  }
};

}  // namespace mavel::util
