/*
 * Checks the value operations against fixed expected values: wrapping and widening arithmetic,
 * integer and float conversion, the compact text form, and parsing of bare texts. Each case builds
 * its inputs with the one-letter helpers and compares whole Values with EXPECT_EQ, so both the
 * kind and the payload must match.
 */
#include "graph/value_operations/value_operations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mavel::value_operations {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Short constructors keep each expected case on one line; U takes a uint32_t.
Value S(std::string_view s) { return Value::string(s); }
Value I(int64_t v) { return Value::int64(v); }
Value F(double v) { return Value::float64(v); }
Value U(uint32_t v) { return Value::unique_id(v); }

TEST(ValueOperationsArithmetic, WrapsAndWidensAsDefined) {
  struct Case {
    Value got, want;
  } cases[] = {
      {arithmetic_add(I(kMax), I(1)), I(kMin)},
      {arithmetic_sub(I(kMin), I(1)), I(kMax)},
      {arithmetic_mul(I(kMax), I(2)), I(-2)},
      {arithmetic_add(U(2), U(3)), F(5.0)},
      {arithmetic_add(I(2), F(0.5)), F(2.5)},
      {arithmetic_add(S("ab"), S("cd")), S("abcd")},
      {arithmetic_add(S("a"), I(1)), Value::null()},
      {arithmetic_sub(S("a"), S("b")), Value::null()},
      {arithmetic_mul(Value::boolean(true), I(1)), Value::null()},
      {arithmetic_add(Value::null(), I(1)), Value::null()},
  };
  // The failure message prints the expected value, since every case shares one loop.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.want.debug_text();
}

TEST(ValueOperationsConversion, IntegerAndFloat) {
  EXPECT_EQ(to_integer(F(-2.9)), I(-2));
  EXPECT_EQ(to_integer(F(1e300)), I(kMax));
  EXPECT_EQ(to_integer(F(-1e300)), I(kMin));
  EXPECT_EQ(to_integer(F(std::nan(""))), I(0));
  EXPECT_EQ(to_integer(S("+42")), I(42));
  // A float text is not an integer text, even when its value is whole.
  EXPECT_EQ(to_integer(S("12.0")), Value::null());
  EXPECT_EQ(to_integer(S(" 1")), Value::null());
  EXPECT_EQ(to_integer(Value::boolean(true)), I(1));
  EXPECT_EQ(to_integer(U(7)), I(7));
  EXPECT_EQ(to_float(S("1.5e3")), F(1500));
  EXPECT_EQ(to_float(S("INFINITY")), F(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(to_float(Value::boolean(true)), Value::null());
  EXPECT_EQ(to_float(I(3)), F(3));
}

TEST(ValueOperationsText, CompactForm) {
  EXPECT_EQ(format_value_compact(F(2.0)), "2.0");
  EXPECT_EQ(format_value_compact(F(0.1 + 0.2)), "0.30000000000000004");
  // The sign of negative zero survives in the compact text.
  EXPECT_EQ(format_value_compact(F(-0.0)), "-0.0");
  // Large whole floats print in full with ".0" rather than in exponent form.
  EXPECT_EQ(format_value_compact(F(1e20)), "100000000000000000000.0");
  EXPECT_EQ(format_value_compact(F(-std::numeric_limits<double>::infinity())), "-inf");
  // The value exceeds the int32_t range, so this checks that a UniqueId prints as an unsigned
  // number.
  EXPECT_EQ(format_value_compact(U(4000000000u)), "4000000000");
  EXPECT_EQ(format_value_compact(S("a\"b")), "a\"b");
  EXPECT_EQ(format_value_compact(Value::null()), "null");
  std::string key = "k:";
  format_value_compact_into(key, I(-5));
  EXPECT_EQ(key, "k:-5");
}

TEST(ValueOperationsText, ParseValueString) {
  EXPECT_EQ(parse_value_string("12"), I(12));
  EXPECT_EQ(parse_value_string("1e2"), F(100));
  // Twenty nines overflow int64_t, so parse_int fails and the float parser reads the text as 1e20.
  EXPECT_EQ(parse_value_string("99999999999999999999"), F(1e20));
  EXPECT_EQ(parse_value_string("true"), Value::boolean(true));
  EXPECT_EQ(parse_value_string("True"), S("True"));
  EXPECT_EQ(parse_value_string("null"), Value::null());
  EXPECT_EQ(parse_value_string("'abc'"), S("abc"));
  // A single quote character is too short to be an enclosed string and stays as written.
  EXPECT_EQ(parse_value_string("\""), S("\""));
  EXPECT_EQ(parse_value_string(""), S(""));
  // NaN compares unequal to itself as a double, so the payload is checked with std::isnan instead
  // of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(parse_value_string("nan").as_float64()));
}

}  // namespace
}  // namespace mavel::value_operations
