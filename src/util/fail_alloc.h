#pragma once
// Test-only allocation failure: armed with a count N, the (N+1)-th allocation
// after arming fails once (operator new throws std::bad_alloc, the engine's
// own malloc-family paths see a null block) and the switch disarms itself.
// Tests sweep N over a call to prove that every allocation failure ends the
// call with MemoryError and leaves the store consistent.
//
// Unarmed, the check is one relaxed load of a negative counter.

#include <atomic>
#include <cstdint>

namespace mavel::util {

namespace fail_alloc_detail {
// Allocations left before the one that fails; negative while disarmed.
extern std::atomic<int64_t> g_countdown;
bool consume() noexcept;
}  // namespace fail_alloc_detail

// Arms the switch so that `after` more allocations succeed and the next one
// fails; a negative `after` disarms. Returns whether a failure was injected
// since the previous call.
bool fail_allocations_after(int64_t after) noexcept;

// True when the allocation about to be made must fail (and counts it while
// armed). Every allocation path of the module asks this once per block.
inline bool allocation_should_fail() noexcept {
  if (fail_alloc_detail::g_countdown.load(std::memory_order_relaxed) < 0) [[likely]] {
    return false;
  }
  return fail_alloc_detail::consume();
}

}  // namespace mavel::util
