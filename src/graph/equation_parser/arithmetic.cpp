/*
 * Implements apply_binary. Divide goes to `divide`, which tests for a zero divisor before Null;
 * for the other operators, any Null operand goes to with_null. Pairs of the same integer kind wrap
 * through `wrap` on unsigned types, Int64/Float64 mixes compute in double through float_op, and
 * every other pair ends in cannot's error.
 */
#include "graph/equation_parser/arithmetic.h"

#include <fmt/format.h>

#include <cstdint>

namespace mavel::equation_parser {

namespace {

using values::Value;
using Kind = Value::Kind;

bool is_other(Kind k) { return k == Kind::String || k == Kind::Boolean || k == Kind::DateTime; }

util::Error cannot(ExprKind op, const Value& l, const Value& r) {
  // Indexed by op's numeric value, so the order of these entries must follow ExprKind's
  // enumerators.
  static constexpr const char* kVerbs[] = {"", "", "add", "subtract", "multiply", "divide"};
  return util::value_error(fmt::format("Cannot {} values: {} and {}", kVerbs[static_cast<int>(op)],
                                       l.debug_text(), r.debug_text()));
}

// The default branch reads a Float64; callers pass it only numeric kinds.
double as_double(const Value& v) {
  switch (v.kind()) {
    case Kind::UniqueId:
      return static_cast<double>(v.as_unique_id());
    case Kind::Int64:
      return static_cast<double>(v.as_int64());
    default:
      return v.as_float64();
  }
}

// Instantiated only with unsigned types, so overflow wraps; e.g. uint32_t 0 - 1 gives 4294967295.
// Any op other than Add or Subtract multiplies.
template <typename T>
T wrap(ExprKind op, T a, T b) {
  switch (op) {
    case ExprKind::Add:
      return static_cast<T>(a + b);
    case ExprKind::Subtract:
      return static_cast<T>(a - b);
    default:
      return static_cast<T>(a * b);
  }
}

double float_op(ExprKind op, double a, double b) {
  switch (op) {
    case ExprKind::Add:
      return a + b;
    case ExprKind::Subtract:
      return a - b;
    default:
      return a * b;
  }
}

bool is_zero(const Value& v) {
  switch (v.kind()) {
    case Kind::UniqueId:
      return v.as_unique_id() == 0;
    case Kind::Int64:
      return v.as_int64() == 0;
    case Kind::Float64:
      return v.as_float64() == 0.0;  // -0.0 too; NaN is not zero
    default:
      return false;
  }
}

util::Result<Value> divide(const Value& l, const Value& r) {
  // The zero test comes first, so String("a") / 0 and Null / 0 both give Null, not an error.
  if (is_zero(r)) return Value::null();
  if (l.is_null() || r.is_null()) return Value::null();
  const Kind a = l.kind();
  const Kind b = r.kind();
  // Integer pairs still divide as floats: UniqueId 7 / UniqueId 2 gives Float64 3.5. A UniqueId
  // with an Int64 fits neither test and errors.
  const bool ints =
      (a == Kind::UniqueId && b == Kind::UniqueId) || (a == Kind::Int64 && b == Kind::Int64);
  const bool floats =
      (a == Kind::Int64 || a == Kind::Float64) && (b == Kind::Int64 || b == Kind::Float64);
  if (ints || floats) return Value::float64(as_double(l) / as_double(r));
  return cannot(ExprKind::Divide, l, r);
}

// Add, Subtract and Multiply when at least one side is Null.
util::Result<Value> with_null(ExprKind op, const Value& l, const Value& r) {
  const bool left_null = l.is_null();
  const bool right_null = r.is_null();
  if (left_null && right_null) return Value::null();
  // Multiplying by Null always gives Null, even for a String operand.
  if (op == ExprKind::Multiply) return Value::null();
  if (right_null) {
    // x + missing and x - missing give x; a text, boolean or date cannot.
    if (is_other(l.kind())) return cannot(op, l, r);
    return l;
  }
  // missing + x gives x; missing - x gives Null.
  if (op == ExprKind::Subtract) return Value::null();
  if (is_other(r.kind())) return cannot(op, l, r);
  return r;
}

}  // namespace

util::Result<Value> apply_binary(ExprKind op, const Value& l, const Value& r) {
  if (op == ExprKind::Divide) return divide(l, r);
  if (l.is_null() || r.is_null()) return with_null(op, l, r);
  const Kind a = l.kind();
  const Kind b = r.kind();
  if (a == Kind::UniqueId && b == Kind::UniqueId) {
    return Value::unique_id(wrap<uint32_t>(op, l.as_unique_id(), r.as_unique_id()));
  }
  if (a == Kind::Int64 && b == Kind::Int64) {
    // Computed on uint64_t so that INT64_MAX + 1 wraps to INT64_MIN without signed overflow.
    const uint64_t v = wrap<uint64_t>(op, static_cast<uint64_t>(l.as_int64()),
                                      static_cast<uint64_t>(r.as_int64()));
    return Value::int64(static_cast<int64_t>(v));
  }
  const bool numeric_a = a == Kind::Int64 || a == Kind::Float64;
  const bool numeric_b = b == Kind::Int64 || b == Kind::Float64;
  // A UniqueId mixed with an Int64 or Float64 is not numeric here and reaches cannot.
  if (numeric_a && numeric_b) {
    return Value::float64(float_op(op, as_double(l), as_double(r)));
  }
  return cannot(op, l, r);
}

}  // namespace mavel::equation_parser
