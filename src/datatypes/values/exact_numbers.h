#pragma once
// Exact meeting of integers and doubles, with no rounding of either side: the one rule by
// which an Int64 and a Float64 are ordered and equated (filtering_methods::compare_values,
// values_equal and the hash that goes with it, lookups::cross_numeric_keys). Rounding the
// integer to its nearest double instead would make the integers 2^53 and 2^53 + 1 both equal
// to the double 2^53 but not to each other: an equality that is not transitive, under which
// a group or a DISTINCT depends on which value a hash table meets first.

#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>

namespace mavel::values {

inline constexpr double kTwoTo63 = 9223372036854775808.0;

// The Int64 that `d` is exactly: finite, whole and within [-2^63, 2^63); nothing otherwise
// (NaN, the infinities, a fraction, a magnitude past Int64). The range is checked before the
// cast, which is undefined for a double out of range. -0.0 gives 0.
inline std::optional<int64_t> exact_int64(double d) {
  if (!(d >= -kTwoTo63 && d < kTwoTo63) || d != std::trunc(d)) return std::nullopt;
  return static_cast<int64_t>(d);
}

// The exact order of an integer and a double: 2^53 + 1 is greater than the double 2^53.
// Unordered when `d` is NaN.
inline std::partial_ordering compare_int_double(int64_t i, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  if (d >= kTwoTo63) return std::partial_ordering::less;
  if (d < -kTwoTo63) return std::partial_ordering::greater;
  const double whole = std::trunc(d);  // within range now, so the cast is defined
  const int64_t w = static_cast<int64_t>(whole);
  if (i != w) return i < w ? std::partial_ordering::less : std::partial_ordering::greater;
  if (d == whole) return std::partial_ordering::equivalent;
  // i is d's whole part and d has a fraction: d lies past i on the side of its sign.
  return d > whole ? std::partial_ordering::less : std::partial_ordering::greater;
}

// True when the double of `i` is `i` itself, so that comparing through doubles is exact.
inline bool int_is_exact_double(int64_t i) {
  constexpr int64_t kTwo53 = int64_t{1} << 53;
  if (i >= -kTwo53 && i <= kTwo53) return true;
  const double d = static_cast<double>(i);
  return d < kTwoTo63 && static_cast<int64_t>(d) == i;
}

}  // namespace mavel::values
