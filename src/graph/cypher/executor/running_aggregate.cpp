// Running aggregate states: the rules of the aggregates over rows, one value at a time.

#include "graph/cypher/executor/running_aggregate.h"

#include <fmt/format.h>

#include <cmath>
#include <compare>

#include "graph/filtering_methods/filtering_methods.h"
#include "util/text_scan.h"

namespace mavel::cypher::executor {

using values::Value;

std::optional<RunningFn> running_fn(std::string_view name) {
  using text_scan::ascii_iequals;
  // Names match in any ASCII letter case; std and collect get no running kind here.
  if (ascii_iequals(name, "count")) return RunningFn::Count;
  if (ascii_iequals(name, "sum")) return RunningFn::Sum;
  // Three names map to the one average state.
  if (ascii_iequals(name, "avg") || ascii_iequals(name, "mean") || ascii_iequals(name, "average")) {
    return RunningFn::Avg;
  }
  if (ascii_iequals(name, "min")) return RunningFn::Min;
  if (ascii_iequals(name, "max")) return RunningFn::Max;
  return std::nullopt;
}

std::optional<double> numeric_value(const Value& v) {
  // Non-numbers are skipped, so sum over "a" and 2 sees only 2.
  if (!v.is_number()) return std::nullopt;
  return values::number_as_double(v);
}

Value aggregate_of_numbers(NumbersFn fn, std::span<const double> xs) {
  double sum = 0;
  for (double x : xs) sum += x;
  // An empty sum is Int64 0, but any other sum is a float: summing 1 and 2 gives 3.0.
  if (fn == NumbersFn::Sum) return xs.empty() ? Value::int64(0) : Value::float64(sum);
  if (fn == NumbersFn::Avg) {
    return xs.empty() ? Value::null() : Value::float64(sum / static_cast<double>(xs.size()));
  }
  // Std is the sample deviation with divisor n-1: for 1 and 3 the mean is 2 and sq is 2, giving
  // sqrt(2/1) ≈ 1.414.
  if (xs.size() < 2) return Value::null();
  const double mean = sum / static_cast<double>(xs.size());
  double sq = 0;
  for (double x : xs) sq += (x - mean) * (x - mean);
  return Value::float64(std::sqrt(sq / static_cast<double>(xs.size() - 1)));
}

util::Error count_overflow_error(std::string_view aggregate) {
  return util::value_error(fmt::format("{} overflows Int64", aggregate));
}

void RunningAggregate::add_number(double x, uint64_t m) {
  numbers += static_cast<double>(m);
  // Whole numbers whose running total stays below 2^53 add exactly, so m additions are one
  // multiplication; anything else is added m times, rounding as each addition would.
  constexpr double kExact = 9007199254740992.0;
  const double total = x * static_cast<double>(m);
  // Example: sum 10, x 3, m 4 are all whole and stay below 2^53, so sum becomes 22 in one step; x
  // 0.1 with m 3 goes through the loop instead, so the rounding matches three separate rows.
  if (m == 1) {
    sum += x;
  } else if (x == std::trunc(x) && sum == std::trunc(sum) &&
             std::fabs(sum) + std::fabs(total) < kExact && static_cast<double>(m) < kExact) {
    sum += total;
  } else {
    for (uint64_t i = 0; i < m; ++i) sum += x;
  }
}

void RunningAggregate::add(RunningFn fn, const Value& v) {
  switch (fn) {
    case RunningFn::Count:
      // Nothing is stored here for Count; the caller must use add_count.
      return;  // counted by the caller's rule (add_count)
    case RunningFn::Sum:
    case RunningFn::Avg:
      if (std::optional<double> x = numeric_value(v)) add_number(*x, 1);
      return;
    case RunningFn::Min:
    case RunningFn::Max: {
      if (v.is_null()) return;
      const auto wanted =
          fn == RunningFn::Min ? std::partial_ordering::less : std::partial_ordering::greater;
      // Only a strict win replaces the candidate, so the first of equal or incomparable values
      // stays; a Null candidate takes the first non-null value.
      if (best.is_null() || filtering_methods::compare_values(v, best) == wanted) best = v;
      return;
    }
  }
}

Value RunningAggregate::result(RunningFn fn) const {
  switch (fn) {
    case RunningFn::Count:
      return Value::int64(static_cast<int64_t>(count));
    case RunningFn::Sum:
      // The float sum is given only after at least one number was added; otherwise the result is
      // Int64 0, as aggregate_of_numbers gives.
      return numbers == 0 ? Value::int64(0) : Value::float64(sum);
    case RunningFn::Avg:
      return numbers == 0 ? Value::null() : Value::float64(sum / numbers);
    case RunningFn::Min:
    case RunningFn::Max:
      return best;
  }
  return Value::null();
}

}  // namespace mavel::cypher::executor
