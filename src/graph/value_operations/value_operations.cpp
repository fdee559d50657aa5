/*
 * Implements the shared value conversions, arithmetic and compact text. to_integer and to_float
 * switch on the value's kind. The three arithmetic functions delegate to numeric, which uses
 * wrapping integer math only when both sides are Int64 and double math for any other pair of
 * numbers. parse_value_string tries integer, float, keyword and quoted forms in that order.
 */
#include "graph/value_operations/value_operations.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "fmt/format.h"

namespace mavel::value_operations {
namespace {

using Kind = Value::Kind;

// UniqueId counts as a number, so it joins the double path of numeric; Boolean does not, and gives
// Null there.
bool is_number(const Value& v) {
  const Kind k = v.kind();
  return k == Kind::UniqueId || k == Kind::Int64 || k == Kind::Float64;
}

// The three operators share their shape: Int64 with Int64 wraps, other numbers in double.
template <typename IntOp, typename FloatOp>
Value numeric(const Value& left, const Value& right, IntOp int_op, FloatOp float_op) {
  if (left.kind() == Kind::Int64 && right.kind() == Kind::Int64) {
    // Working in uint64_t wraps modulo 2^64 without signed overflow: kMax + 1 is 2^63 unsigned,
    // which converts back to kMin.
    const uint64_t a = static_cast<uint64_t>(left.as_int64());
    const uint64_t b = static_cast<uint64_t>(right.as_int64());
    return Value::int64(static_cast<int64_t>(int_op(a, b)));
  }
  // Any other pair of numbers goes through double, so even two UniqueIds give Float64: U(2) + U(3)
  // is F(5.0).
  if (is_number(left) && is_number(right)) {
    return Value::float64(
        float_op(values::number_as_double(left), values::number_as_double(right)));
  }
  return Value::null();
}

}  // namespace

Value to_integer(const Value& value) {
  switch (value.kind()) {
    case Kind::UniqueId:
      return Value::int64(value.as_unique_id());
    case Kind::Int64:
      return value;
    case Kind::Float64: {
      const double x = value.as_float64();
      // NaN has no integer value, so it maps to 0 instead of reaching the cast below.
      if (std::isnan(x)) return Value::int64(0);
      // 2^63 is exactly representable; anything at or above it saturates.
      if (x >= 9223372036854775808.0) return Value::int64(std::numeric_limits<int64_t>::max());
      // -2^63 is exact and fits in int64_t, so only values strictly below it saturate to the
      // minimum.
      if (x < -9223372036854775808.0) return Value::int64(std::numeric_limits<int64_t>::min());
      // The value is now in range, and trunc rounds toward zero: -2.9 becomes -2.
      return Value::int64(static_cast<int64_t>(std::trunc(x)));
    }
    case Kind::String: {
      int64_t n = 0;
      // A text that is not a whole integer, such as "12.0" or " 1", gives Null rather than being
      // read as a float.
      if (values::parse_int(value.as_string(), &n)) return Value::int64(n);
      return Value::null();
    }
    case Kind::Boolean:
      return Value::int64(value.as_bool() ? 1 : 0);
    default:
      return Value::null();
  }
}

Value to_float(const Value& value) {
  switch (value.kind()) {
    case Kind::UniqueId:
    case Kind::Int64:
    case Kind::Float64:
      return Value::float64(values::number_as_double(value));
    case Kind::String: {
      double x = 0;
      if (values::parse_float(value.as_string(), &x)) return Value::float64(x);
      return Value::null();
    }
    default:
      return Value::null();
  }
}

Value arithmetic_add(const Value& left, const Value& right) {
  // Only two strings concatenate; a string beside a number falls through to numeric and gives
  // Null.
  if (left.kind() == Kind::String && right.kind() == Kind::String) {
    std::string joined(left.as_string());
    joined.append(right.as_string());
    return Value::string(joined);
  }
  return numeric(
      left, right, [](uint64_t a, uint64_t b) { return a + b; },
      [](double a, double b) { return a + b; });
}

Value arithmetic_sub(const Value& left, const Value& right) {
  return numeric(
      left, right, [](uint64_t a, uint64_t b) { return a - b; },
      [](double a, double b) { return a - b; });
}

Value arithmetic_mul(const Value& left, const Value& right) {
  return numeric(
      left, right, [](uint64_t a, uint64_t b) { return a * b; },
      [](double a, double b) { return a * b; });
}

void format_value_compact_into(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::UniqueId:
      fmt::format_to(std::back_inserter(out), "{}", value.as_unique_id());
      return;
    case Kind::Int64:
      fmt::format_to(std::back_inserter(out), "{}", value.as_int64());
      return;
    case Kind::Float64:
      out += values::float_compact_text(value.as_float64());
      return;
    case Kind::String:
      out.append(value.as_string());
      return;
    case Kind::Boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case Kind::DateTime:
      out += values::format_date(value.as_date());
      return;
    default:
      out += "null";
      return;
  }
}

std::string format_value_compact(const Value& value) {
  std::string out;
  format_value_compact_into(out, value);
  return out;
}

Value parse_value_string(std::string_view text) {
  int64_t n = 0;
  // Integer is tried first so that "12" stays Int64; an integer text out of range fails here and
  // is read as Float64 next.
  if (values::parse_int(text, &n)) return Value::int64(n);
  double x = 0;
  if (values::parse_float(text, &x)) return Value::float64(x);
  // The keywords are checked after the numeric parsers and match case-sensitively, so "True" stays
  // a string while "nan" has already become a float.
  if (text == "true") return Value::boolean(true);
  if (text == "false") return Value::boolean(false);
  if (text == "null") return Value::null();
  // The size check keeps a lone quote as a one-character string; mismatched quotes also fall
  // through unchanged.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    return Value::string(text.substr(1, text.size() - 2));
  }
  return Value::string(text);
}

}  // namespace mavel::value_operations
