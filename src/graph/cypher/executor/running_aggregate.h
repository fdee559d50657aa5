#pragma once
// Aggregates kept as a running state per group, for groupings that see the values one at a
// time (or one value many times over) instead of holding the rows of a group: count, sum,
// avg (mean, average), min and max without DISTINCT. Fed the values of a group in the order
// its rows would stand, a state gives what evaluate_aggregate_with_rows gives over those rows:
// sums in doubles added in that order, ids and integers and floats read as numbers and every
// other kind skipped, min and max by compare_values with Nulls skipped and the first of equal
// or incomparable values kept. std and collect need all values at once and are not kept here.
//
// A count that Int64 cannot hold is an error naming the aggregate, never a wrapped number: the
// counts here saturate at UINT64_MAX ("too many", still not 0), and fits() tells whether the
// count can be given.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "datatypes/values/values.h"
#include "graph/cypher/ast/ast.h"
#include "graph/cypher/executor/row_keys.h"
#include "graph/cypher/result/result.h"
#include "util/result.h"

namespace mavel::cypher::executor {

enum class RunningFn : uint8_t { Count, Sum, Avg, Min, Max };

// The running kind of an aggregate function named `name` (any letter case); nothing for std,
// collect and names that are not aggregates.
std::optional<RunningFn> running_fn(std::string_view name);

// The number a value counts as for sum and avg; nothing for kinds they skip.
std::optional<double> numeric_value(const values::Value& v);

// The error of an aggregate whose count Int64 cannot hold; `aggregate` as written.
util::Error count_overflow_error(std::string_view aggregate);

// Match counts that stop at UINT64_MAX instead of wrapping: a count past it stays "too many",
// and a product or sum of counts that are not 0 is never 0.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}
inline uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// sum, avg and std over the numbers of a group, in the order they were added (what the
// rows give): sum 0 and avg Null without numbers, std Null below two.
enum class NumbersFn : uint8_t { Sum, Avg, Std };
values::Value aggregate_of_numbers(NumbersFn fn, std::span<const double> xs);

// Whether the argument of count() counts in `row`: a variable counts where it is bound at all
// (a relationship or path variable, or a node without a title, evaluates to Null but is
// bound); any other value where it is not Null.
bool is_bound_variable(const result::ResultRow& row, const ast::Expression& arg);
// What DISTINCT tells an aggregate's value `v` apart by: a node or relationship variable by
// its slot, anything else by the value.
KeyPart distinct_part(const result::ResultRow& row, const ast::Expression& arg, values::Value v);

// One aggregate's state in one group. Count is fed through add_count (what counts is the
// caller's rule: count(x) counts a bound variable even where its value is Null).
struct RunningAggregate {
  uint64_t count = 0;  // saturating
  double sum = 0;
  // The numbers added to `sum` (a double: a chain's matches may pass any integer's range).
  double numbers = 0;
  values::Value best;  // min and max: the candidate so far, Null before the first value

  void add_count(uint64_t m) { count = saturating_add(count, m); }
  // False where the aggregate is a count that Int64 cannot hold.
  bool fits(RunningFn fn) const {
    return fn != RunningFn::Count ||
           count <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  }
  // Adds the number `x` m times, as m rows holding it one after the other would.
  void add_number(double x, uint64_t m);
  // Feeds `v` to a sum, avg, min or max, as one more row holding it would.
  void add(RunningFn fn, const values::Value& v);
  // The aggregate's value over everything fed so far; requires fits(fn).
  values::Value result(RunningFn fn) const;
};

}  // namespace mavel::cypher::executor
