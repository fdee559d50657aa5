// Value ordering, cross-numeric equality and the test of one value against one
// condition. These are the comparison rules of the whole system: the selection
// engine and the Cypher executor both call them, so they stay pure and
// allocation-free.

#include <cmath>
#include <cstring>

#include "absl/hash/hash.h"
#include "datatypes/values/exact_numbers.h"
#include "graph/filtering_methods/filtering_methods.h"

namespace mavel::filtering_methods {
namespace {

using values::Value;
using Kind = values::Value::Kind;

std::partial_ordering order_of(auto a, auto b) {
  if (a < b) return std::partial_ordering::less;
  if (b < a) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

std::partial_ordering compare_bytes(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c < 0 ? std::partial_ordering::less : std::partial_ordering::greater;
  return order_of(a.size(), b.size());
}

// An exact integer view of UniqueId and Int64 (both fit in int64).
int64_t exact_int(const Value& v) {
  return v.kind() == Kind::UniqueId ? static_cast<int64_t>(v.as_unique_id()) : v.as_int64();
}

bool is_integer_kind(Kind k) { return k == Kind::UniqueId || k == Kind::Int64; }

// Reads 1 to `max_digits` digits after optional blanks.
bool scan_digits(std::string_view& s, size_t max_digits, int64_t* out) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) {
    s.remove_prefix(1);
  }
  int64_t n = 0;
  size_t i = 0;
  for (; i < s.size() && i < max_digits; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  if (i == 0) return false;
  s.remove_prefix(i);
  *out = n;
  return true;
}

// A year: up to four digits unsigned, up to six after an explicit sign (the
// leniency of the store's own date reader).
bool scan_year(std::string_view& s, int64_t* out) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) {
    s.remove_prefix(1);
  }
  if (s.empty() || (s.front() != '-' && s.front() != '+')) return scan_digits(s, 4, out);
  const bool negative = s.front() == '-';
  s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  if (!scan_digits(s, 6, out)) return false;
  if (negative) *out = -*out;
  return true;
}

bool scan_separator(std::string_view& s, char sep) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) {
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() != sep) return false;
  s.remove_prefix(1);
  return true;
}

enum class FieldOrder { kYearMonthDay, kDayMonthYear, kMonthDayYear };

// Reads the whole text as one date pattern: three fields joined by `sep`.
bool read_pattern(std::string_view s, FieldOrder order, char sep, values::Date* out) {
  int64_t year = 0, month = 0, day = 0;
  int64_t* first = order == FieldOrder::kYearMonthDay   ? &year
                   : order == FieldOrder::kDayMonthYear ? &day
                                                        : &month;
  int64_t* second = order == FieldOrder::kMonthDayYear ? &day : &month;
  if (order == FieldOrder::kYearMonthDay) {
    if (!scan_year(s, first)) return false;
  } else if (!scan_digits(s, 2, first)) {
    return false;
  }
  if (!scan_separator(s, sep) || !scan_digits(s, 2, second) || !scan_separator(s, sep)) {
    return false;
  }
  if (order == FieldOrder::kYearMonthDay) {
    if (!scan_digits(s, 2, &day)) return false;
  } else if (!scan_year(s, &year)) {
    return false;
  }
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) {
    s.remove_prefix(1);
  }
  if (!s.empty() || month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (year < -999999 || year > 999999) return false;
  return values::Date::from_ymd(static_cast<int>(year), static_cast<unsigned>(month),
                                static_cast<unsigned>(day), out);
}

std::partial_ordering compare_date_text(values::Date date, std::string_view text, bool date_first) {
  values::Date parsed;
  if (!read_date_text(text, &parsed)) return std::partial_ordering::unordered;
  return date_first ? order_of(date, parsed) : order_of(parsed, date);
}

}  // namespace

bool read_date_text(std::string_view text, values::Date* out) {
  return read_pattern(text, FieldOrder::kYearMonthDay, '-', out) ||
         read_pattern(text, FieldOrder::kYearMonthDay, '/', out) ||
         read_pattern(text, FieldOrder::kDayMonthYear, '-', out) ||
         read_pattern(text, FieldOrder::kMonthDayYear, '/', out);
}

std::partial_ordering compare_values(const Value& a, const Value& b) {
  const Kind ka = a.kind();
  const Kind kb = b.kind();
  if (ka == Kind::Null) {
    return kb == Kind::Null ? std::partial_ordering::equivalent : std::partial_ordering::less;
  }
  if (kb == Kind::Null) return std::partial_ordering::greater;
  if (is_integer_kind(ka) && is_integer_kind(kb)) return order_of(exact_int(a), exact_int(b));
  if (a.is_number() && b.is_number()) {
    // At least one side is a float. Two floats by IEEE rules (NaN unordered, -0 == +0); an
    // integer against a float exactly, never through the integer's nearest double.
    if (ka == Kind::Float64 && kb == Kind::Float64) return a.as_float64() <=> b.as_float64();
    if (kb == Kind::Float64) return values::compare_int_double(exact_int(a), b.as_float64());
    return 0 <=> values::compare_int_double(exact_int(b), a.as_float64());
  }
  switch (ka) {
    case Kind::String:
      if (kb == Kind::String) return compare_bytes(a.as_string(), b.as_string());
      if (kb == Kind::DateTime) return compare_date_text(b.as_date(), a.as_string(), false);
      return std::partial_ordering::unordered;
    case Kind::Boolean:
      if (kb == Kind::Boolean) return order_of(a.as_bool(), b.as_bool());
      return std::partial_ordering::unordered;
    case Kind::DateTime:
      if (kb == Kind::DateTime) return order_of(a.as_date(), b.as_date());
      if (kb == Kind::String) return compare_date_text(a.as_date(), b.as_string(), true);
      return std::partial_ordering::unordered;
    default:
      return std::partial_ordering::unordered;
  }
}

bool values_equal(const Value& a, const Value& b) {
  const Kind ka = a.kind();
  const Kind kb = b.kind();
  if (ka == kb) return a == b;  // Value equality: IEEE for floats, bytes for texts
  if (!a.is_number() || !b.is_number()) return false;
  if (is_integer_kind(ka) && is_integer_kind(kb)) {
    // One UniqueId and one Int64: the integer must be non-negative and equal.
    const int64_t i = ka == Kind::Int64 ? a.as_int64() : b.as_int64();
    const uint32_t u = ka == Kind::UniqueId ? a.as_unique_id() : b.as_unique_id();
    return i >= 0 && static_cast<uint64_t>(i) == u;
  }
  // An integer and a float: equal when the float is exactly that integer (whole, finite and
  // in range), so that equality stays transitive where integers outgrow the doubles.
  const Value& f = ka == Kind::Float64 ? a : b;
  const Value& i = ka == Kind::Float64 ? b : a;
  return values::compare_int_double(exact_int(i), f.as_float64()) == 0;
}

size_t values_equal_hash(const Value& v) {
  switch (v.kind()) {
    case Kind::UniqueId:
    case Kind::Int64:
      return absl::HashOf(uint8_t{1}, exact_int(v));
    case Kind::Float64: {
      const double d = v.as_float64();
      // A float equal to an integer hashes as that integer (both zeros included).
      if (const std::optional<int64_t> whole = values::exact_int64(d)) {
        return absl::HashOf(uint8_t{1}, *whole);
      }
      if (std::isnan(d)) return absl::HashOf(uint8_t{3});
      return absl::HashOf(uint8_t{2}, d);
    }
    default:
      return absl::HashOf(uint8_t{4}, v);
  }
}

namespace {

enum class TextTest : uint8_t { kContains, kStartsWith, kEndsWith };

bool text_test(const Value& v, const Value& x, TextTest which) {
  if (!v.is_string() || !x.is_string()) return false;
  const std::string_view s = v.as_string();
  const std::string_view t = x.as_string();
  switch (which) {
    case TextTest::kContains:
      return s.find(t) != std::string_view::npos;
    case TextTest::kStartsWith:
      return s.starts_with(t);
    case TextTest::kEndsWith:
      return s.ends_with(t);
  }
  return false;
}

}  // namespace

bool matches_condition(const Value& v, const values::FilterCondition& c) {
  using ConditionKind = values::FilterCondition::Kind;
  switch (c.kind()) {
    case ConditionKind::Equals:
      return values_equal(v, c.operand());
    case ConditionKind::NotEquals:
      return !values_equal(v, c.operand());
    case ConditionKind::GreaterThan:
      return compare_values(v, c.operand()) > 0;
    case ConditionKind::GreaterThanEquals:
      return compare_values(v, c.operand()) >= 0;
    case ConditionKind::LessThan:
      return compare_values(v, c.operand()) < 0;
    case ConditionKind::LessThanEquals:
      return compare_values(v, c.operand()) <= 0;
    case ConditionKind::In:
      for (const Value& e : c.list()) {
        if (values_equal(v, e)) return true;
      }
      return false;
    case ConditionKind::Between:
      return compare_values(v, c.lower()) >= 0 && compare_values(v, c.upper()) <= 0;
    case ConditionKind::IsNull:
      return v.is_null();
    case ConditionKind::IsNotNull:
      return !v.is_null();
    case ConditionKind::Contains:
      return text_test(v, c.operand(), TextTest::kContains);
    case ConditionKind::StartsWith:
      return text_test(v, c.operand(), TextTest::kStartsWith);
    case ConditionKind::EndsWith:
      return text_test(v, c.operand(), TextTest::kEndsWith);
  }
  return false;
}

}  // namespace mavel::filtering_methods
