#include "util/zeroed_memory.h"

#include <cstdlib>
#include <new>

namespace mavel::util {

// glibc serves a large calloc (from 32 MB at the latest, often from 128 kB)
// with a fresh anonymous mapping and skips clearing it, since the kernel's
// pages are already zero: such a block is committed page by page as it is
// written. Smaller blocks may be cleared at once, which costs at most their
// size. Going through malloc keeps the blocks visible to its statistics.
void* allocate_zeroed(size_t bytes) {
  void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release_zeroed(void* block, size_t /*bytes*/) noexcept { std::free(block); }

}  // namespace mavel::util
