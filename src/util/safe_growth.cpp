#include "util/safe_growth.h"

#include <new>

namespace mavel::util {
namespace safe_growth_detail {

std::atomic<int> g_parked{0};
namespace {
// Calls run under the interpreter lock, one at a time: one parked block.
void* g_block = nullptr;
std::size_t g_bytes = 0;
}  // namespace

void* take(std::size_t bytes) noexcept {
  if (g_block == nullptr || bytes != g_bytes) return nullptr;
  void* out = g_block;
  g_block = nullptr;
  g_parked.store(0, std::memory_order_relaxed);
  return out;
}

}  // namespace safe_growth_detail

void park_block(std::size_t bytes) {
  using namespace safe_growth_detail;
  release_parked_block();
  g_block = ::operator new(bytes);
  g_bytes = bytes;
  g_parked.store(1, std::memory_order_relaxed);
}

void release_parked_block() noexcept {
  using namespace safe_growth_detail;
  if (g_block != nullptr) ::operator delete(g_block);
  g_block = nullptr;
  g_parked.store(0, std::memory_order_relaxed);
}

}  // namespace mavel::util
