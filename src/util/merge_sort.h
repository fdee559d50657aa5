#pragma once
// The one stable sort of the project for comparators that may not be strict
// weak orders.
//
// Value comparison can find two values incomparable, and sorting rules built
// on it skip such pairs, so a comparator may contradict itself (a < b, b < c,
// c < a). std::sort and std::stable_sort have undefined behaviour then and may
// read outside the range. This sort never does: every read is bounded by the
// run limits, whatever the comparator answers. When the comparator is a strict
// weak order on the data it returns exactly what std::stable_sort returns.

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace mavel::util {

namespace merge_sort_detail {

// Runs this short are sorted by insertion before merging.
inline constexpr std::ptrdiff_t kInsertionRun = 24;

// Guarded insertion sort of [first, last): the inner loop stops at `first`
// whatever the comparator says.
template <typename It, typename Less>
void insertion_sort(It first, It last, Less& less) {
  if (last - first < 2) return;
  for (It i = first + 1; i != last; ++i) {
    if (!less(*i, *(i - 1))) continue;
    auto item = std::move(*i);
    It j = i;
    do {
      *j = std::move(*(j - 1));
      --j;
    } while (j != first && less(item, *(j - 1)));
    *j = std::move(item);
  }
}

// Merges the sorted runs [lo, mid) and [mid, hi) of `src` into `dst` at the
// same positions. Ties take the left run first, which keeps the sort stable.
template <typename T, typename Less>
void merge_runs(T* src, T* dst, std::ptrdiff_t lo, std::ptrdiff_t mid, std::ptrdiff_t hi,
                Less& less) {
  std::ptrdiff_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) {
    if (less(src[j], src[i])) {
      dst[k++] = std::move(src[j++]);
    } else {
      dst[k++] = std::move(src[i++]);
    }
  }
  while (i < mid) dst[k++] = std::move(src[i++]);
  while (j < hi) dst[k++] = std::move(src[j++]);
}

}  // namespace merge_sort_detail

// Sorts `items` stably by `less` (less(a, b): a goes before b). Never reads or
// writes outside the vector, and finishes for any comparator; exact whenever
// `less` is a strict weak order on the items. Uses one buffer of the same size.
template <typename T, typename Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
  using merge_sort_detail::kInsertionRun;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(items.size());
  if (n < 2) return;
  for (std::ptrdiff_t lo = 0; lo < n; lo += kInsertionRun) {
    const std::ptrdiff_t hi = lo + kInsertionRun < n ? lo + kInsertionRun : n;
    merge_sort_detail::insertion_sort(items.begin() + lo, items.begin() + hi, less);
  }
  if (n <= kInsertionRun) return;

  std::vector<T> buffer(items.size());
  T* src = items.data();
  T* dst = buffer.data();
  for (std::ptrdiff_t width = kInsertionRun; width < n; width *= 2) {
    for (std::ptrdiff_t lo = 0; lo < n; lo += 2 * width) {
      const std::ptrdiff_t mid = lo + width < n ? lo + width : n;
      const std::ptrdiff_t hi = mid + width < n ? mid + width : n;
      if (mid == hi || !less(src[mid], src[mid - 1])) {
        // One run only, or the two runs are already in order: copy through.
        for (std::ptrdiff_t k = lo; k < hi; ++k) dst[k] = std::move(src[k]);
      } else {
        merge_sort_detail::merge_runs(src, dst, lo, mid, hi, less);
      }
    }
    std::swap(src, dst);
  }
  if (src != items.data()) {
    for (std::ptrdiff_t k = 0; k < n; ++k) items[k] = std::move(src[k]);
  }
}

}  // namespace mavel::util
