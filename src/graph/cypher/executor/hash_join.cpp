// The matches of one pattern kept by the nodes a caller binds.

#include "graph/cypher/executor/hash_join.h"

#include <new>
#include <utility>

namespace mavel::cypher::executor {

JoinTable::JoinTable(size_t width, std::vector<uint32_t> key_positions, uint64_t memory_figure,
                     bool counts_only)
    : width_(width),
      key_positions_(std::move(key_positions)),
      counts_only_(counts_only),
      budget_(memory_figure) {}

bool JoinTable::add(const std::vector<uint32_t>& slots) {
  if (counts_only_) {
    // A key's first match costs its entry in the map; the others cost nothing.
    try {
      auto [it, fresh] = counts_.try_emplace(key_of_match(slots.data()), 0);
      if (fresh && !budget_.add(32)) return false;
      ++it->second;
    } catch (const std::bad_alloc&) {
      return false;
    }
    ++counted_;
    return true;
  }
  // The slots, the match's place in order_ and its share of the key map.
  if (!budget_.add(width_ * sizeof(uint32_t) + sizeof(uint32_t) + 24)) return false;
  if (slots_.size() / width_ >= UINT32_MAX - 1) return false;
  try {
    slots_.insert(slots_.end(), slots.begin(), slots.begin() + static_cast<ptrdiff_t>(width_));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

uint64_t JoinTable::key_of(const uint32_t* nodes, size_t n) {
  if (n == 0) return 0;  // every match under one key
  return n == 1 ? nodes[0] : (uint64_t{nodes[0]} << 32) | nodes[1];
}

uint64_t JoinTable::key_of_match(const uint32_t* slots) const {
  uint32_t nodes[kMaxKeyNodes];
  for (size_t k = 0; k < key_positions_.size(); ++k) nodes[k] = slots[key_positions_[k]];
  return key_of(nodes, key_positions_.size());
}

bool JoinTable::finish() {
  if (counts_only_) return true;
  try {
    group();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void JoinTable::group() {
  const size_t n = size();
  // Counts per key in first-met order, then each match placed after the earlier ones of its
  // key: a stable grouping.
  std::vector<uint32_t> group_of(n);
  starts_.assign(1, 0);
  for (size_t m = 0; m < n; ++m) {
    auto [it, fresh] = groups_.try_emplace(key_of_match(slots(static_cast<uint32_t>(m))),
                                           static_cast<uint32_t>(starts_.size() - 1));
    if (fresh) starts_.push_back(0);
    group_of[m] = it->second;
    ++starts_[it->second + 1];
  }
  for (size_t g = 1; g < starts_.size(); ++g) starts_[g] += starts_[g - 1];
  order_.resize(n);
  std::vector<uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (size_t m = 0; m < n; ++m) order_[next[group_of[m]]++] = static_cast<uint32_t>(m);
}

std::span<const uint32_t> JoinTable::find(uint64_t key) const {
  auto it = groups_.find(key);
  if (it == groups_.end()) return {};
  return {order_.data() + starts_[it->second], order_.data() + starts_[it->second + 1]};
}

uint64_t JoinTable::count(uint64_t key) const {
  if (!counts_only_) return find(key).size();
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace mavel::cypher::executor
