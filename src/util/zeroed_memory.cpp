#include "util/zeroed_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "util/fail_alloc.h"

namespace mavel::util {

namespace {
// From this size on, a block is asked to be backed by 2 MB pages where the
// system offers them on request: slot arrays are read at random, and with
// small pages nearly every read of a large array also misses the address
// translation cache.
constexpr size_t kHugePageBlock = size_t{8} << 20;
constexpr uintptr_t kPage = 4096;
}  // namespace

// glibc serves a large calloc (from 32 MB at the latest, often from 128 kB)
// with a fresh anonymous mapping and skips clearing it, since the kernel's
// pages are already zero: such a block is committed page by page as it is
// written. Smaller blocks may be cleared at once, which costs at most their
// size. Going through malloc keeps the blocks visible to its statistics.
void* allocate_zeroed(size_t bytes) {
  void* block = util::allocation_should_fail() ? nullptr : std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) throw std::bad_alloc();
  if (bytes >= kHugePageBlock) advise_huge_pages(block, bytes);
  return block;
}

void advise_huge_pages(void* block, size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void release_zeroed(void* block) noexcept { std::free(block); }

}  // namespace mavel::util
