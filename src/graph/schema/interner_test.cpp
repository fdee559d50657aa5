// The name table: ids stay readable while the table grows, from any thread.

#include "graph/schema/interner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace mavel::interner {
namespace {

// More names than the first chunk array has room for: the array is replaced while another
// thread keeps reading names interned before, and every name reads back as interned.
TEST(Interner, NamesReadBackWhileTheTableGrows) {
  const std::string prefix = "interner-growth-" + std::to_string(interned_count()) + "-";
  std::vector<Symbol> early;
  for (int i = 0; i < 100; ++i) early.emplace_back(prefix + std::to_string(i));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      for (int i = 0; i < 100; ++i) {
        if (early[i].view() != prefix + std::to_string(i)) wrong.fetch_add(1);
      }
    }
  });
  std::vector<Symbol> late;
  for (int i = 100; i < 300000; ++i) late.emplace_back(prefix + std::to_string(i));
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 100; i < 300000; i += 997) {
    EXPECT_EQ(late[i - 100].view(), prefix + std::to_string(i));
    EXPECT_EQ(Symbol::find(prefix + std::to_string(i)), late[i - 100]);
  }
}

}  // namespace
}  // namespace mavel::interner
