#pragma once
// Test helper: runs a function on a thread with a stack of a chosen size. The parser's
// nesting cap keeps its stack use within a fixed budget in release builds; sanitizer builds
// use several times more stack per level, so the tests that drive the parser to the cap run
// on a large stack there.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace mavel::cypher::testing {

inline void run_on_stack(size_t bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_create(&thread, &attr, body, &fn);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// 64 MB: room for the nesting cap under AddressSanitizer.
inline void run_on_large_stack(std::function<void()> fn) { run_on_stack(size_t{64} << 20, fn); }

}  // namespace mavel::cypher::testing
