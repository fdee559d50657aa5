#pragma once
// Test helpers for reading selection levels.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "graph/schema/selection.h"

namespace mavel::schema::testing {

// A copy of the level's parentless group; a missing group fails the test.
inline std::vector<uint32_t> parentless(const SelectionLevel& level) {
  auto found = level.selections.find(std::nullopt);
  if (!found) {
    ADD_FAILURE() << "no parentless group";
    return {};
  }
  return std::vector<uint32_t>(found->begin(), found->end());
}

}  // namespace mavel::schema::testing
