#pragma once
// Test support: writes through a copy of a store under an allocation failure at every
// point. A write that throws must leave both the original and the copy as they were;
// one that goes through must leave the copy as the write alone leaves a store, and the
// original as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "util/fail_alloc.h"

namespace mavel::schema_test {

// Runs every write of `writes` (each with `name` and `apply(Store&)`) except the one
// named `skip`, on copies of `base()`, failing allocation n for n = 0, 1, ... until
// the write completes without reaching the failure. Returns how many runs threw.
template <typename Writes, typename Base, typename Describe>
int sweep_writes_through_copies(const Writes& writes, Base base, Describe describe,
                                std::string_view skip = {}) {
  const std::string before = describe(base());
  int failures = 0;
  for (const auto& w : writes) {
    if (std::string_view(w.name) == skip) continue;
    SCOPED_TRACE(w.name);
    auto alone = base();
    w.apply(alone);
    const std::string after = describe(alone);
    bool fired = true;
    for (int64_t n = 0; fired; ++n) {
      auto original = base();
      auto copy(original);
      util::fail_allocations_after(n);
      bool threw = false;
      try {
        w.apply(copy);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      fired = util::fail_allocations_after(-1);
      failures += threw;
      EXPECT_EQ(describe(original), before) << n;
      EXPECT_EQ(describe(copy), threw ? before : after) << n;
    }
  }
  return failures;
}

}  // namespace mavel::schema_test
