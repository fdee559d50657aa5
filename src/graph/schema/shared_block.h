#pragma once
// SharedBlock: a handle to a block of data that copies of its holder share
// until one of them changes it.
//
// The block counts its holders itself (a member `std::atomic<uint32_t> refs`,
// set by a constexpr constructor taking the count). Copying a handle counts
// one more holder and copies nothing; own() gives a handle a block of its own
// (a fresh block its caller fills from the shared one) before the handle's
// first change, and a fill that throws leaves the handle as it was. A handle
// without data points at the type's empty block: made at compile time, never
// counted, written nor freed, so a new handle allocates nothing and handles in
// static objects may be destroyed in any order. A shared block is only read,
// so its holders may read it from several threads while one makes its own.

#include <atomic>
#include <cstdint>
#include <utility>

#include "util/check.h"

namespace mavel::stable_graph {

template <typename B>
class SharedBlock {
 public:
  SharedBlock() noexcept = default;
  SharedBlock(const SharedBlock& other) noexcept : block_(other.block_) {
    // The empty block reads 0 and stays uncounted.
    if (block_->refs.load(std::memory_order_relaxed) != 0) {
      block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
  }
  SharedBlock(SharedBlock&& other) noexcept { swap(other); }
  SharedBlock& operator=(const SharedBlock& other) noexcept {
    SharedBlock copy(other);
    swap(copy);
    return *this;
  }
  SharedBlock& operator=(SharedBlock&& other) noexcept {
    if (this != &other) {
      reset();
      swap(other);
    }
    return *this;
  }
  ~SharedBlock() { reset(); }

  const B& operator*() const noexcept { return *block_; }
  const B* operator->() const noexcept { return block_; }

  // True when no other handle holds the block (never for the empty block).
  bool owned() const noexcept { return block_->refs.load(std::memory_order_acquire) == 1; }
  // The block for a change its caller already made this handle's own.
  B& mut() noexcept {
    MG_DCHECK(owned());
    return *block_;
  }
  // The block, this handle's own: a shared (or the empty) block is first
  // copied by `fill(fresh, shared)`. Throws what fill throws (std::bad_alloc),
  // leaving the handle as it was.
  template <typename Fill>
  B& own(Fill fill) {
    if (owned()) return *block_;
    B* fresh = new B(1);
    try {
      fill(*fresh, std::as_const(*block_));
    } catch (...) {
      delete fresh;
      throw;
    }
    reset();
    block_ = fresh;
    return *fresh;
  }
  // Lets go of the block; the handle holds the empty block after.
  void reset() noexcept {
    B* b = std::exchange(block_, empty());
    if (b->refs.load(std::memory_order_relaxed) != 0 &&
        b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete b;
    }
  }
  void swap(SharedBlock& other) noexcept { std::swap(block_, other.block_); }

 private:
  static B* empty() noexcept {
    union Immortal {
      constexpr Immortal() : block(0) {}
      ~Immortal() {}
      B block;
    };
    static constinit Immortal immortal;
    return &immortal.block;
  }

  B* block_ = empty();
};

}  // namespace mavel::stable_graph
