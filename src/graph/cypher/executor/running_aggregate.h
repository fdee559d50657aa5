#pragma once
// Aggregates kept as a running state per group, for groupings that see the values one at a
// time (or one value many times over) instead of holding the rows of a group: count, sum,
// avg (mean, average), min and max without DISTINCT. Fed the values of a group in the order
// its rows would stand, a state gives what evaluate_aggregate_with_rows gives over those rows:
// sums in doubles added in that order, ids and integers and floats read as numbers and every
// other kind skipped, min and max by compare_values with Nulls skipped and the first of equal
// or incomparable values kept. std and collect need all values at once and are not kept here.

#include <cstdint>
#include <optional>
#include <string_view>

#include "datatypes/values/values.h"

namespace mavel::cypher::executor {

enum class RunningFn : uint8_t { Count, Sum, Avg, Min, Max };

// The running kind of an aggregate function named `name` (any letter case); nothing for std,
// collect and names that are not aggregates.
std::optional<RunningFn> running_fn(std::string_view name);

// The number a value counts as for sum and avg; nothing for kinds they skip.
std::optional<double> numeric_value(const values::Value& v);

// One aggregate's state in one group. Count is fed through add_count (what counts is the
// caller's rule: count(x) counts a bound variable even where its value is Null).
struct RunningAggregate {
  int64_t count = 0;
  double sum = 0;
  uint64_t numbers = 0;  // the numbers added to `sum`
  values::Value best;    // min and max: the candidate so far, Null before the first value

  void add_count(uint64_t m) { count += static_cast<int64_t>(m); }
  // Adds the number `x` m times, as m rows holding it one after the other would.
  void add_number(double x, uint64_t m);
  // Feeds `v` to a sum, avg, min or max, as one more row holding it would.
  void add(RunningFn fn, const values::Value& v);
  // The aggregate's value over everything fed so far.
  values::Value result(RunningFn fn) const;
};

}  // namespace mavel::cypher::executor
