#pragma once
// A value kept per key for a pass that meets few distinct keys, most often the key it met
// last (the node types of a walk over nodes): a short list, searched from the last hit.

#include <cstddef>
#include <utility>
#include <vector>

namespace mavel::util {

template <typename K, typename V>
class FewKeyed {
 public:
  // The value kept for `key`, made by make() on the key's first use. A throw from make()
  // leaves the list as it was.
  template <typename Make>
  V& get(const K& key, Make&& make) {
    if (last_ < items_.size() && items_[last_].first == key) [[likely]] {
      return items_[last_].second;
    }
    return find_or_make(key, make);
  }

 private:
  template <typename Make>
  [[gnu::noinline]] V& find_or_make(const K& key, Make& make) {
    for (last_ = 0; last_ < items_.size(); ++last_) {
      if (items_[last_].first == key) return items_[last_].second;
    }
    V made = make();
    items_.emplace_back(key, std::move(made));
    return items_[last_].second;
  }

  std::vector<std::pair<K, V>> items_;
  size_t last_ = 0;
};

}  // namespace mavel::util
