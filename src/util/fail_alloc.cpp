#include "util/fail_alloc.h"

namespace mavel::util {
namespace fail_alloc_detail {

std::atomic<int64_t> g_countdown{-1};
namespace {
std::atomic<bool> g_fired{false};
}  // namespace

bool consume() noexcept {
  // Calls run under the interpreter lock, but a stray allocation on another
  // thread must still see a consistent count: one decrement per allocation.
  const int64_t left = g_countdown.fetch_sub(1, std::memory_order_relaxed);
  if (left > 0) return false;
  if (left < 0) {
    g_countdown.store(-1, std::memory_order_relaxed);
    return false;
  }
  g_fired.store(true, std::memory_order_relaxed);
  return true;  // the counter is now -1: disarmed
}

}  // namespace fail_alloc_detail

bool fail_allocations_after(int64_t after) noexcept {
  using namespace fail_alloc_detail;
  g_countdown.store(after < 0 ? -1 : after, std::memory_order_relaxed);
  return g_fired.exchange(false, std::memory_order_relaxed);
}

}  // namespace mavel::util
