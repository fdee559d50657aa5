#pragma once
// How much more memory this process can get, for refusing a graph file whose
// declared counts cannot fit before filling memory with it, and for ending a
// call whose working set grows past it with a MemoryError instead of letting
// the system kill the process.

#include <cstdint>
#include <string>

namespace mavel::io_operations {

// About how many more bytes this process can allocate and use: the smallest
// of the memory the system has available (MemAvailable plus free swap), the
// room left under the address-space limit (RLIMIT_AS) and the room left under
// the process's control-group memory limit. UINT64_MAX when none of them is
// known.
uint64_t memory_available();

// Counts, approximately, the bytes a call adds to its working set (rows,
// paths, error records) and tells when they no longer fit. The memory figure
// is read lazily and again every kCheckEvery counted bytes, so small calls
// never read it and large ones read it rarely. Growth fits while it stays
// within three quarters of the memory there was when the call began (a
// quarter is kept back, as for graph files) and while what is left stays
// above a third of it: the figure is measured, so bytes the count misses
// still bring the end closer.
class GrowthBudget {
 public:
  static constexpr uint64_t kCheckEvery = uint64_t{16} << 20;

  // `available`, when given, stands for the memory there was when the call
  // began, and memory_available() is never read (tests pass a small figure to
  // see the refusal without filling memory).
  explicit GrowthBudget(uint64_t available = UINT64_MAX) : fixed_(available) {}

  // Counts `bytes` more; false when the growth counted so far no longer fits.
  bool add(uint64_t bytes) {
    used_ = bytes > UINT64_MAX - used_ ? UINT64_MAX : used_ + bytes;
    return used_ < next_check_ || check();
  }
  // Counts `bytes` as given back (a stage of rows that was freed); the next
  // look at the memory comes kCheckEvery counted bytes from here at the latest.
  void release(uint64_t bytes) {
    used_ -= bytes < used_ ? bytes : used_;
    if (next_check_ - used_ > kCheckEvery) next_check_ = used_ + kCheckEvery;
  }

  // For messages: "{used} bytes of memory; about {left} of the {start} bytes
  // this process could get when it began are left", as the last check found.
  std::string describe() const;

 private:
  bool check();

  uint64_t fixed_;
  uint64_t used_ = 0;
  uint64_t next_check_ = kCheckEvery;
  uint64_t start_ = UINT64_MAX;
  uint64_t left_ = UINT64_MAX;
};

}  // namespace mavel::io_operations
