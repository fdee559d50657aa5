#pragma once
// The name-to-value map a binding row keeps: a row holds a handful of names (one to six in
// most queries), so the entries sit in one vector in the order they were added and a lookup
// scans it, comparing lengths before names. For so few entries that is
// cheaper than hashing the name, and copying a row copies one block instead of a table.
//
// Growth follows the rules of util::SafeHashMap: every key and value is made before the
// vector changes, the vector grows only through util::room_for_more_items (std::vector's
// reserve leaves it as it was when the allocation fails), and moving an entry into place
// cannot throw, so an insertion that fails with std::bad_alloc leaves the map unchanged.
// Iteration is in insertion order; erasing keeps the order of the rest.

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/safe_growth.h"

namespace mavel::cypher::result {

template <typename V>
class SmallNameMap {
  static_assert(std::is_nothrow_move_constructible_v<V> && std::is_nothrow_move_assignable_v<V>,
                "entries are moved into place and along on erase without a chance to fail");

 public:
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;
  using size_type = std::size_t;

  SmallNameMap() = default;
  SmallNameMap(std::initializer_list<value_type> entries) {
    reserve(entries.size());
    for (const auto& [key, value] : entries) try_emplace(key, value);
  }
  SmallNameMap(const SmallNameMap&) = default;
  SmallNameMap(SmallNameMap&&) noexcept = default;
  // Copy then swap: an element-wise assignment that failed half-way would leave a mix.
  SmallNameMap& operator=(const SmallNameMap& other) {
    if (this != &other) {
      SmallNameMap copy(other);
      swap(copy);
    }
    return *this;
  }
  SmallNameMap& operator=(SmallNameMap&&) noexcept = default;

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  const_iterator cbegin() const noexcept { return items_.cbegin(); }
  const_iterator cend() const noexcept { return items_.cend(); }

  size_type size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  size_type capacity() const noexcept { return items_.capacity(); }
  // Room for `n` entries in all; throws std::bad_alloc with the map unchanged.
  void reserve(size_type n) {
    if (n > items_.capacity()) items_.reserve(n);
  }
  // Keeps the block, for a row that is filled again.
  void clear() noexcept { items_.clear(); }
  void swap(SmallNameMap& other) noexcept { items_.swap(other.items_); }
  friend void swap(SmallNameMap& a, SmallNameMap& b) noexcept { a.swap(b); }

  iterator find(std::string_view name) noexcept { return items_.begin() + index_of(name); }
  const_iterator find(std::string_view name) const noexcept {
    return items_.begin() + index_of(name);
  }
  bool contains(std::string_view name) const noexcept { return index_of(name) != items_.size(); }
  size_type count(std::string_view name) const noexcept { return contains(name) ? 1 : 0; }
  V& at(std::string_view name) {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("SmallNameMap::at: no such name");
    return it->second;
  }
  const V& at(std::string_view name) const {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("SmallNameMap::at: no such name");
    return it->second;
  }

  template <typename KeyArg, typename... Args>
  std::pair<iterator, bool> try_emplace(KeyArg&& key, Args&&... args) {
    const size_t i = index_of(std::string_view(key));
    if (i != items_.size()) return {items_.begin() + i, false};
    std::string k(std::forward<KeyArg>(key));
    V v(std::forward<Args>(args)...);
    util::room_for_more_items(items_, 1);
    items_.emplace_back(std::move(k), std::move(v));
    return {items_.end() - 1, true};
  }
  template <typename KeyArg, typename M>
  std::pair<iterator, bool> insert_or_assign(KeyArg&& key, M&& value) {
    const size_t i = index_of(std::string_view(key));
    if (i == items_.size()) return try_emplace(std::forward<KeyArg>(key), std::forward<M>(value));
    items_[i].second = std::forward<M>(value);
    return {items_.begin() + i, false};
  }
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    value_type entry(std::forward<Args>(args)...);
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  template <typename KeyArg>
  V& operator[](KeyArg&& key) {
    return try_emplace(std::forward<KeyArg>(key)).first->second;
  }

  size_type erase(std::string_view name) noexcept {
    const size_t i = index_of(name);
    if (i == items_.size()) return 0;
    items_.erase(items_.begin() + i);
    return 1;
  }
  iterator erase(const_iterator it) noexcept { return items_.erase(it); }

  // Equal when both hold the same names with equal values, in whatever order.
  friend bool operator==(const SmallNameMap& a, const SmallNameMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, value] : a) {
      auto it = b.find(name);
      if (it == b.end() || !(it->second == value)) return false;
    }
    return true;
  }

 private:
  // The position of `name`, or size() when it is absent.
  size_t index_of(std::string_view name) const noexcept {
    const value_type* items = items_.data();
    const size_t n = items_.size();
    const size_t len = name.size();
    for (size_t i = 0; i < n; ++i) {
      const std::string& k = items[i].first;
      if (k.size() == len && same_bytes(k.data(), name.data(), len)) return i;
    }
    return n;
  }

  // Names are short: comparing them in place beats a call into memcmp.
  static bool same_bytes(const char* a, const char* b, size_t len) noexcept {
    if (len > 16) return std::memcmp(a, b, len) == 0;
    for (size_t j = 0; j < len; ++j) {
      if (a[j] != b[j]) return false;
    }
    return true;
  }

  std::vector<value_type> items_;
};

}  // namespace mavel::cypher::result
