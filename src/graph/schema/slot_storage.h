#pragma once
// The storage pieces of StableGraph, built so that a vacant slot costs about
// one bit: slot arrays that never touch a vacant slot's bytes, a bit set of
// live slots, and the reuse stack of vacant slots kept as runs.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "util/check.h"
#include "util/zeroed_memory.h"

namespace mavel::stable_graph {

// An array of slots whose elements the owner constructs and destroys: a slot
// holds a T only while the owner says it is live; the bytes of any other slot
// are never read or written here. Storage comes zero-filled from the kernel,
// so slots that are never used (the vacant slots of a loaded file) hold no
// memory. Moving storage on growth moves only the live elements.
template <typename T>
class SlotArray {
 public:
  SlotArray() = default;
  SlotArray(const SlotArray&) = delete;
  SlotArray& operator=(const SlotArray&) = delete;
  SlotArray(SlotArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        cap_(std::exchange(other.cap_, 0)) {}
  SlotArray& operator=(SlotArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
    return *this;
  }
  // Frees the storage; the owner has destroyed the live elements first.
  ~SlotArray() { util::release_zeroed(data_); }

  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) {
    MG_DCHECK(i < size_);
    return data_[i];
  }
  const T& operator[](size_t i) const {
    MG_DCHECK(i < size_);
    return data_[i];
  }
  T* slot(size_t i) { return data_ + i; }
  const T* slot(size_t i) const { return data_ + i; }

  // Room for at least `n` slots; `live(i)` names the elements to move.
  template <typename Live>
  void reserve(size_t n, Live live) {
    if (n <= cap_) return;
    T* fresh = static_cast<T*>(util::allocate_zeroed(n * sizeof(T)));
    for (size_t i = 0; i < size_; ++i) {
      if (!live(i)) continue;
      ::new (static_cast<void*>(fresh + i)) T(std::move(data_[i]));
      data_[i].~T();
    }
    util::release_zeroed(data_);
    data_ = fresh;
    cap_ = n;
  }
  // Room for one more slot (growing geometrically); the only step of an
  // append that can fail, so a caller appending to several arrays makes
  // room in all of them first and never leaves their lengths apart.
  template <typename Live>
  void make_room(Live live) {
    if (size_ == cap_) reserve(cap_ < 8 ? 16 : cap_ * 2, live);
  }
  // Adds one slot at the end, after make_room, without constructing
  // anything in it.
  void append_reserved() {
    MG_DCHECK(size_ < cap_);
    ++size_;
  }
  // Makes the array `n` slots long (n >= size()), the new ones raw.
  template <typename Live>
  void extend_raw(size_t n, Live live) {
    reserve(n, live);
    size_ = n;
  }
  // Forgets every slot and frees the storage; the owner has destroyed the
  // live elements first.
  void release() {
    util::release_zeroed(data_);
    data_ = nullptr;
    size_ = cap_ = 0;
  }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// One bit per slot: set while the slot is live.
class LiveBits {
 public:
  bool test(size_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
  void set(size_t i) { words_[i / 64] |= uint64_t{1} << (i % 64); }
  void reset(size_t i) { words_[i / 64] &= ~(uint64_t{1} << (i % 64)); }
  // Makes room for slot `n - 1` (its bit clear).
  void grow_to(size_t n) {
    size_t words = (n + 63) / 64;
    if (words > words_.size()) words_.resize(words, 0);
  }
  void clear() { words_ = {}; }
  // The first set bit at or after `i`, below `n`; `n` when there is none.
  size_t next_set(size_t i, size_t n) const {
    while (i < n) {
      uint64_t word = words_[i / 64] >> (i % 64);
      if (word != 0) {
        size_t found = i + static_cast<size_t>(std::countr_zero(word));
        return found < n ? found : n;
      }
      i = (i / 64 + 1) * 64;
    }
    return n;
  }
  // One more than the last set bit below `n`; 0 when there is none.
  size_t bound(size_t n) const {
    while (n > 0) {
      size_t w = (n - 1) / 64;
      uint64_t word = words_[w];
      size_t used = n - w * 64;  // bits of this word below n
      if (used < 64) word &= (uint64_t{1} << used) - 1;
      if (word != 0) return w * 64 + 64 - static_cast<size_t>(std::countl_zero(word));
      n = w * 64;
    }
    return 0;
  }

 private:
  std::vector<uint64_t> words_;
};

// The vacant slots in reuse order, last vacated first, as runs of
// consecutive slots: the vacant slots of a loaded file (pushed in ascending
// order) take one run however many there are.
class FreeRuns {
 public:
  bool empty() const { return runs_.empty(); }
  void push(uint32_t slot) {
    if (!runs_.empty() && runs_.back().end == slot) {
      ++runs_.back().end;
    } else {
      runs_.push_back(Run{slot, slot + 1});
    }
  }
  // Room for `n` more pushes, so that they cannot fail.
  void make_room(size_t n = 1) {
    if (runs_.capacity() - runs_.size() >= n) return;
    runs_.reserve(std::max<size_t>({4, runs_.size() + n, runs_.size() * 2}));
  }
  // The slot to reuse next; the stack must not be empty.
  uint32_t pop() {
    MG_DCHECK(!runs_.empty());
    Run& top = runs_.back();
    uint32_t slot = --top.end;
    if (top.end == top.begin) runs_.pop_back();
    return slot;
  }
  void clear() { runs_ = {}; }
  size_t bytes() const { return runs_.capacity() * sizeof(Run); }

 private:
  // Slots begin..end-1, reused from end-1 down.
  struct Run {
    uint32_t begin;
    uint32_t end;
  };
  std::vector<Run> runs_;
};

}  // namespace mavel::stable_graph
