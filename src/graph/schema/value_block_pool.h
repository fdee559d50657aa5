#pragma once
// Blocks for the values of property maps, carved from 16 KiB slabs by size.
//
// A store holds one small block per node or connection (four properties are
// 64 bytes), and malloc adds a header and rounds each to 80. Blocks of one
// size share slabs and cost exactly their size. Slabs come 64 at a time from
// one malloc'd arena; a slab whose last block is freed goes back to its
// arena, and an arena whose last slab is back returns to malloc (all but one
// empty arena), so dropping a store gives its memory back. Larger blocks come
// from operator new.
//
// Thread-safe (one mutex); the module calls it under the GIL, so it is never
// contended, but taking it once per block is a fair share of copying a
// million small maps: a ValueBlockBatch takes it once for a whole copy.

#include <cstddef>

namespace mavel::property_map {

// Largest block served from slabs; larger sizes use operator new.
inline constexpr size_t kMaxPooledBytes = 256;

// A block of at least `bytes` (> 0) bytes, aligned to 16; throws std::bad_alloc.
void* allocate_value_block(size_t bytes);
// Frees a block from allocate_value_block; `bytes` is the size it was asked for.
void free_value_block(void* block, size_t bytes) noexcept;

// Arenas currently held (for tests).
size_t value_block_arena_count();

// While one lives, the allocations and frees of this thread take the pool's
// lock only once per kBatchCalls calls instead of once each; other threads
// wait for the lock as before, for one such stretch at most. For bulk copies
// of many maps. Nests (an inner batch does nothing); not to be moved to
// another thread.
class ValueBlockBatch {
 public:
  static constexpr unsigned kBatchCalls = 4096;
  ValueBlockBatch();
  ~ValueBlockBatch();
  ValueBlockBatch(const ValueBlockBatch&) = delete;
  ValueBlockBatch& operator=(const ValueBlockBatch&) = delete;

  // Lets go of this thread's batch hold while it lives, for code that may wait on other
  // threads (Python code run from a poll for a request to stop): a thread that waits there
  // while holding the pool's lock could wait for a thread that waits for the lock.
  class Pause {
   public:
    Pause();
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    bool paused_;
  };

 private:
  bool outer_;
};

}  // namespace mavel::property_map
