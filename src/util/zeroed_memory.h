#pragma once
// Zero-filled memory for large arrays whose pages are committed only when
// first written: a slot array sized for millions of vacant slots holds
// address space, not memory, until its slots are used.

#include <cstddef>

namespace mavel::util {

// `bytes` of zero-filled memory, aligned for any slot type. Large blocks are
// fresh kernel pages, so untouched pages cost no memory. Throws
// std::bad_alloc when the memory cannot be had. `bytes` may be 0.
void* allocate_zeroed(size_t bytes);
// Asks for 2 MB pages over the whole pages of a block, where the system offers them on
// request. Only a hint: without them the block works the same.
void advise_huge_pages(void* block, size_t bytes) noexcept;
// Frees a block from allocate_zeroed. nullptr is ignored.
void release_zeroed(void* block) noexcept;

}  // namespace mavel::util
