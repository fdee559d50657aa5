#include "graph/io_operations/memory.h"

#include <gtest/gtest.h>

namespace mavel::io_operations {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// With a fixed figure of 100 MB, growth up to three quarters of it fits and the first
// check past that refuses; the message names the bytes counted and the figure.
TEST(GrowthBudget, RefusesPastThreeQuartersOfTheFigure) {
  GrowthBudget budget(100 * kMiB);
  uint64_t added = 0;
  while (budget.add(kMiB)) added += kMiB;
  EXPECT_GE(added, 64 * kMiB);
  EXPECT_LE(added, 75 * kMiB + GrowthBudget::kCheckEvery);
  EXPECT_NE(budget.describe().find(" of the 104857600 bytes "), std::string::npos)
      << budget.describe();
}

// Bytes given back (a freed stage of rows) make room again, and the next look at the
// memory comes no later than one step after the release.
TEST(GrowthBudget, ReleasedBytesMakeRoom) {
  GrowthBudget budget(100 * kMiB);
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(budget.add(kMiB));
  budget.release(60 * kMiB);
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(budget.add(kMiB));
  EXPECT_FALSE(budget.add(40 * kMiB));
}

// Without a fixed figure, small growth never reads the memory, and growth the process can
// hold fits.
TEST(GrowthBudget, SmallGrowthFitsTheRealFigure) {
  GrowthBudget budget;
  EXPECT_TRUE(budget.add(GrowthBudget::kCheckEvery - 1));
  EXPECT_TRUE(budget.add(1));
}

}  // namespace
}  // namespace mavel::io_operations
