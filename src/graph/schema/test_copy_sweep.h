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

// The store a write starts from: `base()`, then the write's `prepare` steps when it has them.
// A write is one operation on the store, so a throw must undo all of it; the steps that set
// it up run here, outside the sweep.
template <typename Write, typename Base>
auto start_of(const Write& w, Base& base) {
  auto store = base();
  if constexpr (requires { w.prepare; }) {
    if (w.prepare) w.prepare(store);
  }
  return store;
}

// Runs every write of `writes` (each with `name` and `apply(Store&)`, and optionally
// `prepare(Store&)`) except the one named `skip`, on copies of its start, failing
// allocation n for n = 0, 1, ... until the write completes without reaching the failure.
// Returns how many runs threw.
template <typename Writes, typename Base, typename Describe>
int sweep_writes_through_copies(const Writes& writes, Base base, Describe describe,
                                std::string_view skip = {}) {
  int failures = 0;
  for (const auto& w : writes) {
    if (std::string_view(w.name) == skip) continue;
    SCOPED_TRACE(w.name);
    const std::string before = describe(start_of(w, base));
    auto alone = start_of(w, base);
    w.apply(alone);
    const std::string after = describe(alone);
    bool fired = true;
    for (int64_t n = 0; fired; ++n) {
      auto original = start_of(w, base);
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
