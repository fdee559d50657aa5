#include "graph/schema/value_block_pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "util/fail_alloc.h"
#include "util/zeroed_memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MAVEL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define MAVEL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define MAVEL_POISON(p, n) ((void)(p), (void)(n))
#define MAVEL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace mavel::property_map {
namespace {

constexpr size_t kSlabBytes = 16384;
// A pool's first arenas are small, so a small store holds little; once it holds
// kSmallArenas of them, arenas are large and asked for huge pages: a store of a million
// nodes then takes its value blocks in a few hundred page faults, not tens of thousands
// (the faults were a third of copying such a store for a write).
constexpr size_t kSmallArenaSlabs = 64;
constexpr size_t kLargeArenaSlabs = 512;
constexpr size_t kSmallArenas = 8;
constexpr size_t kGranule = 16;
constexpr size_t kClasses = kMaxPooledBytes / kGranule;

struct Arena;

// Header at the start of each slab (slabs are aligned to their size, so a
// block finds its slab by masking its address).
struct Slab {
  Slab* prev = nullptr;  // in its class's list of slabs with room
  Slab* next = nullptr;
  Arena* arena = nullptr;
  void* free = nullptr;  // freed blocks, linked through their first word
  uint32_t live = 0;
  uint32_t bump = 0;   // offset of the first block never handed out
  uint32_t block = 0;  // block size
  bool listed = false;
};
constexpr uint32_t kFirstBlock = (sizeof(Slab) + kGranule - 1) / kGranule * kGranule;

struct Arena {
  char* base = nullptr;
  uint32_t slabs = 0;     // slabs the arena holds
  Arena* prev = nullptr;  // in the list of arenas with slabs to hand out
  Arena* next = nullptr;
  Slab* returned = nullptr;  // slabs given back, linked through Slab::next
  uint32_t fresh = 0;        // slabs from here on were never handed out
  uint32_t used = 0;         // slabs handed out and not given back
  bool listed = false;
  bool spare = false;  // the one empty arena kept
};

size_t arena_bytes(const Arena& a) { return kSlabBytes * a.slabs; }

template <typename T>
void push_front(T*& head, T* x) {
  x->prev = nullptr;
  x->next = head;
  if (head != nullptr) head->prev = x;
  head = x;
  x->listed = true;
}

template <typename T>
void remove(T*& head, T* x) {
  if (x->prev != nullptr) {
    x->prev->next = x->next;
  } else {
    head = x->next;
  }
  if (x->next != nullptr) x->next->prev = x->prev;
  x->prev = x->next = nullptr;
  x->listed = false;
}

struct Pool {
  std::mutex mu;
  // The thread whose batch holds `mu`; only that thread sets or clears it,
  // so no other thread ever reads its own id here.
  std::atomic<std::thread::id> batch_owner{};
  unsigned batch_calls = 0;
  Slab* with_room[kClasses] = {};
  Arena* with_slabs = nullptr;
  size_t arenas = 0;
  bool have_spare = false;

  Slab* take_slab(uint32_t block) {
    Arena* a = with_slabs;
    if (a == nullptr) {
      a = new Arena();
      a->slabs = arenas < kSmallArenas ? kSmallArenaSlabs : kLargeArenaSlabs;
      if (!util::allocation_should_fail()) {
        a->base = static_cast<char*>(std::aligned_alloc(kSlabBytes, arena_bytes(*a)));
      }
      if (a->base == nullptr) {
        delete a;
        throw std::bad_alloc();
      }
      if (a->slabs == kLargeArenaSlabs) util::advise_huge_pages(a->base, arena_bytes(*a));
      push_front(with_slabs, a);
      ++arenas;
    }
    void* mem;
    if (a->returned != nullptr) {
      mem = a->returned;
      a->returned = a->returned->next;
    } else {
      mem = a->base + size_t{a->fresh++} * kSlabBytes;
    }
    ++a->used;
    if (a->spare) {
      a->spare = false;
      have_spare = false;
    }
    if (a->returned == nullptr && a->fresh == a->slabs) remove(with_slabs, a);
    MAVEL_UNPOISON(mem, kSlabBytes);
    Slab* s = new (mem) Slab();
    s->arena = a;
    s->bump = kFirstBlock;
    s->block = block;
    return s;
  }

  void give_back(Slab* s) {
    Arena* a = s->arena;
    Slab* r = new (s) Slab();
    r->next = a->returned;
    a->returned = r;
    --a->used;
    if (!a->listed) push_front(with_slabs, a);
    if (a->used != 0) return;
    // One empty arena stays: maps that grow through the small sizes empty
    // and refill slabs all the time, and must not map and unmap arenas.
    if (!have_spare) {
      a->spare = true;
      have_spare = true;
      return;
    }
    remove(with_slabs, a);
    MAVEL_UNPOISON(a->base, arena_bytes(*a));
    std::free(a->base);
    delete a;
    --arenas;
  }

  bool held_here() const {
    return batch_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  void begin_batch() {
    mu.lock();
    batch_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    batch_calls = 0;
  }
  void end_batch() {
    batch_owner.store(std::thread::id(), std::memory_order_relaxed);
    mu.unlock();
  }
  // One call under the batch's hold; lets other threads in now and then.
  void batch_call() {
    if (++batch_calls < ValueBlockBatch::kBatchCalls) return;
    end_batch();
    begin_batch();
  }

  void* allocate(size_t bytes) {
    if (held_here()) {
      batch_call();
      return allocate_locked(bytes);
    }
    std::lock_guard<std::mutex> lock(mu);
    return allocate_locked(bytes);
  }
  void release(void* p) {
    if (held_here()) {
      batch_call();
      release_locked(p);
      return;
    }
    std::lock_guard<std::mutex> lock(mu);
    release_locked(p);
  }

  void* allocate_locked(size_t bytes) {
    const size_t cls = (bytes - 1) / kGranule;
    const uint32_t block = static_cast<uint32_t>((cls + 1) * kGranule);
    Slab*& head = with_room[cls];
    Slab* s = head;
    if (s == nullptr) {
      s = take_slab(block);
      push_front(head, s);
    }
    void* p;
    if (s->free != nullptr) {
      p = s->free;
      MAVEL_UNPOISON(p, block);
      std::memcpy(&s->free, p, sizeof(void*));
    } else {
      p = reinterpret_cast<char*>(s) + s->bump;
      s->bump += block;
    }
    ++s->live;
    if (s->free == nullptr && s->bump + block > kSlabBytes) remove(head, s);
    return p;
  }

  void release_locked(void* p) {
    Slab* s =
        reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kSlabBytes} - 1));
    std::memcpy(p, &s->free, sizeof(void*));
    // Address-sanitizer builds catch a read of a freed block.
    MAVEL_POISON(p, s->block);
    s->free = p;
    --s->live;
    Slab*& head = with_room[s->block / kGranule - 1];
    if (!s->listed) push_front(head, s);
    // An empty slab goes back at once (an empty slab kept per class could pin
    // a whole arena each); taking it again costs no malloc.
    if (s->live == 0) {
      remove(head, s);
      give_back(s);
    }
  }
};

Pool& pool() {
  // Never destroyed: maps in static objects may free blocks at exit.
  static Pool* p = new Pool();
  return *p;
}

}  // namespace

void* allocate_value_block(size_t bytes) {
  if (bytes > kMaxPooledBytes) return ::operator new(bytes);
  return pool().allocate(bytes == 0 ? 1 : bytes);
}

void free_value_block(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes > kMaxPooledBytes) {
    ::operator delete(block);
    return;
  }
  pool().release(block);
}

size_t value_block_arena_count() {
  Pool& p = pool();
  if (p.held_here()) return p.arenas;
  std::lock_guard<std::mutex> lock(p.mu);
  return p.arenas;
}

ValueBlockBatch::ValueBlockBatch() : outer_(!pool().held_here()) {
  if (outer_) pool().begin_batch();
}

ValueBlockBatch::~ValueBlockBatch() {
  if (outer_) pool().end_batch();
}

ValueBlockBatch::Pause::Pause() : paused_(pool().held_here()) {
  if (paused_) pool().end_batch();
}

ValueBlockBatch::Pause::~Pause() {
  if (paused_) pool().begin_batch();
}

}  // namespace mavel::property_map
