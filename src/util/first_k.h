#pragma once
// The first k of n positions under a total order, without sorting the rest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mavel::util {

// Positions 0..n-1 that a sort by `before` would put first, at most k of them, in that order.
// `before` must order the positions totally (break ties by position to get a stable sort's
// answer): a bounded heap keeps the k best seen so far, its front the last of them.
template <typename Before>
std::vector<uint32_t> first_k_positions(uint32_t n, size_t k, Before before) {
  std::vector<uint32_t> heap;
  if (k == 0) return heap;
  heap.reserve(std::min<size_t>(k, n));
  for (uint32_t p = 0; p < n; ++p) {
    if (heap.size() < k) {
      heap.push_back(p);
      std::push_heap(heap.begin(), heap.end(), before);
    } else if (before(p, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), before);
      heap.back() = p;
      std::push_heap(heap.begin(), heap.end(), before);
    }
  }
  std::sort_heap(heap.begin(), heap.end(), before);
  return heap;
}

}  // namespace mavel::util
