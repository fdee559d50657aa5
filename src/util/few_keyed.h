#pragma once
// A value kept per key for a pass that meets few distinct keys, most often the key it met
// last (the node types of a walk over nodes): a short list, searched from the last hit.
// A pass that meets many keys (a store of thousands of types) finds them through a hash
// index over the list instead, so its cost stays linear in the keys it meets.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "util/safe_growth.h"
#include "util/work_count.h"

namespace mavel::util {

template <typename K, typename V>
class FewKeyed {
 public:
  // The value kept for `key`, made by make() on the key's first use. A throw from make()
  // or from the list's growth leaves the list as it was.
  template <typename Make>
  V& get(const K& key, Make&& make) {
    if (last_ < items_.size() && items_[last_].first == key) [[likely]] {
      return items_[last_].second;
    }
    return find_or_make(key, make);
  }

 private:
  // Lists up to this long are scanned; longer ones are indexed.
  static constexpr size_t kScanned = 16;

  template <typename Make>
  [[gnu::noinline]] V& find_or_make(const K& key, Make& make) {
    if (index_.size() == items_.size() && items_.size() > kScanned) {
      ++testing::work().keyed_lookup_steps;
      auto it = index_.find(key);
      if (it != index_.end()) {
        last_ = it->second;
        return items_[last_].second;
      }
    } else {
      for (size_t i = 0; i < items_.size(); ++i) {
        ++testing::work().keyed_lookup_steps;
        if (items_[i].first == key) {
          last_ = i;
          return items_[i].second;
        }
      }
    }
    V made = make();
    room_for_more_items(items_, 1);
    items_.emplace_back(key, std::move(made));
    if (items_.size() > kScanned) index_last();
    last_ = items_.size() - 1;
    return items_[last_].second;
  }

  // Brings the index up to the list, the entry just added included. An index that cannot
  // grow is dropped (the list is then scanned until a later addition rebuilds it).
  void index_last() {
    try {
      if (index_.size() + 1 != items_.size()) {
        index_.clear();
        reserve_safely(index_, items_.size());
        for (size_t i = 0; i < items_.size(); ++i) index_.try_emplace(items_[i].first, i);
        return;
      }
      index_.try_emplace(items_.back().first, items_.size() - 1);
    } catch (const std::bad_alloc&) {
      index_.clear();
    }
  }

  std::vector<std::pair<K, V>> items_;
  SafeHashMap<K, size_t> index_;
  size_t last_ = 0;
};

}  // namespace mavel::util
