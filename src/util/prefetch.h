#pragma once
// The distance at which walks over scattered memory (node slots, hash slots,
// property blocks) request the lines they will need.

#include <cstddef>

namespace mavel::util {

// Items ahead of the current one whose memory is requested: enough misses in
// flight that their latencies overlap, few enough that the lines are still
// cached when the walk reaches them.
inline constexpr size_t kPrefetchDistance = 16;

}  // namespace mavel::util
