// The module's own operator new and delete: plain malloc and free, plus the
// test-only failure switch (util/fail_alloc.h). The version script keeps
// every symbol but the init function local to the module, so these replace
// the allocator for the module's code only; the interpreter, numpy and other
// extensions keep theirs. Blocks freed here may come from the C++ runtime's
// own operator new (code instantiated inside libstdc++), which is malloc too.
// A block parked for a hash table's growth (util/safe_growth.h) is handed to
// the allocation it was parked for.
//
// The installed abseil sets a hash table's new capacity before it allocates the
// new array. When that allocation fails in an empty table, the table keeps its
// shared static "empty group" as its array and frees it when destroyed (or when
// it grows later); `release` ignores that block, which makes such a table a
// valid empty one again. So the first insert into any empty table may fail
// safely, wherever the table lives. (A table that already held entries is
// grown ahead through util/safe_growth.h where a failure could reach it.)

#include <absl/container/internal/raw_hash_set.h>

#include <cstdlib>
#include <new>

#include "util/fail_alloc.h"
#include "util/safe_growth.h"

namespace {

void* allocate(std::size_t size) noexcept {
  if (void* parked = mavel::util::take_parked_block(size)) return parked;
  if (mavel::util::allocation_should_fail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate_aligned(std::size_t size, std::align_val_t align) noexcept {
  if (mavel::util::allocation_should_fail()) return nullptr;
  const std::size_t a = static_cast<std::size_t>(align);
  void* p = nullptr;
  if (posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a, size == 0 ? 1 : size) != 0) {
    return nullptr;
  }
  return p;
}

void* allocate_or_throw(std::size_t size) {
  void* p = allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_aligned_or_throw(std::size_t size, std::align_val_t align) {
  void* p = allocate_aligned(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  if (p == static_cast<void*>(absl::container_internal::EmptyGroup())) [[unlikely]] {
    return;
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_aligned_or_throw(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_aligned_or_throw(size, align);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_aligned(size, align);
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
