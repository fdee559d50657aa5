/*
 * Implements the out-of-line parts of PackedKeyMap: the hash seed, sizing, rehashing and freeing
 * the slot array. reserve and grow both lead to rehash, which gets a zeroed array, installs it
 * with its mask, moves every full old slot across by linear probing, and then frees the old array.
 * On Linux, tables of 8 MiB or more come from their own anonymous mapping aligned to a huge page;
 * smaller ones come from calloc. free_slots chooses munmap or free by whether a mapping is
 * recorded, so slots_, mapping_ and mapped_bytes_ always change together, as rehash, release and
 * take show.
 */
#include "util/packed_key_map.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <utility>

#include "util/fail_alloc.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace mavel::util {

uint64_t PackedKeyMap::process_seed() {
  // A function-local static is set once per process, so every map in the process shares one seed
  // and bucket positions stay consistent between maps.
  static const uint64_t seed = [] {
    std::random_device device;
    uint64_t s = (static_cast<uint64_t>(device()) << 32) ^ device();
    return s ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  return seed;
}

void PackedKeyMap::reserve(size_t n) {
  // Picks the smallest power of two, at least 16, that keeps n keys at most three quarters full.
  // For n = 100, 4*100 = 400 exceeds 3*128 = 384 but not 3*256, so 256 buckets. It never shrinks
  // the table.
  size_t buckets = 16;
  while (4 * n > 3 * buckets) buckets *= 2;
  if (buckets > buckets_) rehash(buckets);
}

void PackedKeyMap::clear() {
  // A zero fill mark is what makes a slot empty, and an already empty table is skipped.
  if (size_ > 0) std::memset(static_cast<void*>(slots_), 0, buckets_ * sizeof(Slot));
  size_ = 0;
}

// Doubling keeps the bucket count a power of two, which bucket_of's mask depends on.
void PackedKeyMap::grow() { rehash(buckets_ == 0 ? 16 : 2 * buckets_); }

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a table comes from calloc.
constexpr size_t kMapAbove = size_t{8} << 20;

}  // namespace

void PackedKeyMap::rehash(size_t buckets) {
  const size_t bytes = buckets * sizeof(Slot);
  void* mapping = nullptr;
  size_t mapped = 0;
  Slot* fresh = nullptr;
#if defined(__linux__)
  // With 16-byte slots, this is 524,288 buckets or more.
  if (bytes >= kMapAbove) {
    // Fresh anonymous pages read as zero; one spare huge page lets the table
    // start on a huge-page boundary.
    mapped = bytes + kHugePage;
    mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
      mapping = nullptr;
      mapped = 0;
    } else {
      // Rounds up to the next 2 MiB boundary; the spare huge page mapped above keeps start + bytes
      // inside the mapping.
      uintptr_t start = (reinterpret_cast<uintptr_t>(mapping) + kHugePage - 1) & ~(kHugePage - 1);
      madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
      fresh = reinterpret_cast<Slot*>(start);
    }
  }
#endif
  if (fresh == nullptr) {
    if (!allocation_should_fail()) fresh = static_cast<Slot*>(std::calloc(buckets, sizeof(Slot)));
    // The throw comes before any member changes, so a failed growth leaves the map as it was.
    if (fresh == nullptr) throw std::bad_alloc();
  }
  const size_t mask = buckets - 1;
  // Old slots move with the new mask, so bucket_of sees the new size.
  Slot* old = slots_;
  const size_t old_buckets = buckets_;
  void* old_mapping = mapping_;
  const size_t old_mapped = mapped_bytes_;
  slots_ = fresh;
  buckets_ = buckets;
  mask_ = mask;
  mapping_ = mapping;
  mapped_bytes_ = mapped;
  // The old keys are distinct, so each needs only the first empty slot in its chain and no key
  // comparison.
  for (size_t i = 0; i < old_buckets; ++i) {
    const Slot& s = old[i];
    if (!s.full) continue;
    size_t b = bucket_of(s.key);
    while (slots_[b].full) b = (b + 1) & mask_;
    slots_[b] = s;
  }
  // The old array can only be freed now, because the loop reads from it until the end.
  free_slots(old, old_mapping, old_mapped);
}

void PackedKeyMap::free_slots(Slot* slots, void* mapping, size_t mapped) noexcept {
#if defined(__linux__)
  if (mapping != nullptr) {
    munmap(mapping, mapped);
    return;
  }
#endif
  std::free(slots);
}

void PackedKeyMap::release() noexcept {
  free_slots(slots_, mapping_, mapped_bytes_);
  slots_ = nullptr;
  buckets_ = mask_ = size_ = 0;
  mapping_ = nullptr;
  mapped_bytes_ = 0;
}

void PackedKeyMap::take(PackedKeyMap& other) noexcept {
  // The source is left empty, so its destructor or release frees nothing that was moved.
  slots_ = std::exchange(other.slots_, nullptr);
  buckets_ = std::exchange(other.buckets_, 0);
  mask_ = std::exchange(other.mask_, 0);
  size_ = std::exchange(other.size_, 0);
  mapping_ = std::exchange(other.mapping_, nullptr);
  mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
  // The seed is copied because the moved slots sit at positions that depend on it.
  seed_ = other.seed_;
}

}  // namespace mavel::util
