// Tests of the comparison rules: ordering, cross-numeric equality, condition
// tests and the date readings of texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/filtering_methods/filtering_methods.h"

namespace mavel::filtering_methods {
namespace {

using FC = values::FilterCondition;

Value I(int64_t v) { return Value::int64(v); }
Value U(uint32_t v) { return Value::unique_id(v); }
Value F(double v) { return Value::float64(v); }
Value S(const char* v) { return Value::string(v); }
Value B(bool v) { return Value::boolean(v); }
Value N() { return Value::null(); }
// ASSERT is not allowed in a function that returns a value, so EXPECT_TRUE marks a bad date in a
// case table as a failure where the case is built, and the Date is still returned.
Value D(int y, unsigned m, unsigned d) {
  values::Date date;
  EXPECT_TRUE(values::Date::from_ymd(y, m, d, &date));
  return Value::date(date);
}
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// partial_ordering is flattened into an enum so that EXPECT_EQ can compare and print it; kNone
// stands for unordered.
enum class Ord { kLess, kEqual, kGreater, kNone };

// Unordered must be tested first: it compares false against 0 in every direction, so without that
// line the ternary would turn it into kEqual.
Ord to_ord(std::partial_ordering o) {
  if (o == std::partial_ordering::unordered) return Ord::kNone;
  return o < 0 ? Ord::kLess : o > 0 ? Ord::kGreater : Ord::kEqual;
}
// kEqual and kNone are their own mirrors, so checking compare_values(b, a) against
// reversed(expected) asks that swapping the arguments only swaps less and greater.
Ord reversed(Ord o) {
  return o == Ord::kLess ? Ord::kGreater : o == Ord::kGreater ? Ord::kLess : o;
}

TEST(CompareValues, MatrixAndItsMirror) {
  struct Case {
    Value a, b;
    Ord expected;
  };
  // "01/02/2020" fails year-month-day with '/' because the day reads "20" and leaves "20" unread,
  // so it falls through to month/day/year and gives January 2. That makes it equal to D(2020, 1,
  // 2). "2020-13-01" fails every pattern, so it is unordered.
  const std::vector<Case> cases = {
      // Null is below everything, equal to itself.
      {N(), N(), Ord::kEqual},
      {N(), I(0), Ord::kLess},
      {S(""), N(), Ord::kGreater},
      {N(), F(kNaN), Ord::kLess},
      {B(false), N(), Ord::kGreater},
      // Integers compare exactly, across UniqueId and Int64.
      {U(5), I(-1), Ord::kGreater},
      {U(4000000000u), I(-1), Ord::kGreater},
      {U(5), I(5), Ord::kEqual},
      {I(9007199254740993), I(9007199254740992), Ord::kGreater},
      {I(std::numeric_limits<int64_t>::min()), U(0), Ord::kLess},
      // Two floats by IEEE rules; an integer and a float by their exact values.
      {I(3), F(kNaN), Ord::kNone},
      {F(kNaN), F(kNaN), Ord::kNone},
      {F(-0.0), F(0.0), Ord::kEqual},
      {I(9007199254740993), F(9007199254740992.0), Ord::kGreater},
      {U(5), F(5.5), Ord::kLess},
      {F(kInf), I(std::numeric_limits<int64_t>::max()), Ord::kGreater},
      {F(-kInf), U(0), Ord::kLess},
      // Texts by unsigned bytes.
      {S("B"), S("a"), Ord::kLess},
      {S("ab"), S("abc"), Ord::kLess},
      {S("\xC3\xA9"), S("z"), Ord::kGreater},
      {S("same"), S("same"), Ord::kEqual},
      {B(false), B(true), Ord::kLess},
      {D(2020, 1, 2), D(2020, 1, 3), Ord::kLess},
      // Dates against texts that read as dates, in argument order.
      {D(2020, 1, 2), S("01/02/2020"), Ord::kEqual},
      {D(2020, 1, 2), S("2020-13-01"), Ord::kNone},
      {S("2020/01/03"), D(2020, 1, 2), Ord::kGreater},
      {S("02-01-2020"), D(2020, 1, 2), Ord::kEqual},
      {D(2020, 1, 2), S("not a date"), Ord::kNone},
      // Everything else is incomparable.
      {S("5"), I(5), Ord::kNone},
      {B(true), I(1), Ord::kNone},
      {D(2020, 1, 1), I(1), Ord::kNone},
      {D(2020, 1, 1), B(true), Ord::kNone},
      {S("true"), B(true), Ord::kNone},
      {F(1.0), S("1"), Ord::kNone},
  };
  for (const Case& c : cases) {
    // debug_text of both sides names the failing pair, because the table loop reports every
    // failure at the same EXPECT line.
    SCOPED_TRACE(c.a.debug_text() + " vs " + c.b.debug_text());
    EXPECT_EQ(to_ord(compare_values(c.a, c.b)), c.expected);
    EXPECT_EQ(to_ord(compare_values(c.b, c.a)), reversed(c.expected));
  }
}

TEST(ValuesEqual, MatrixIsSymmetric) {
  struct Case {
    Value a, b;
    bool equal;
  };
  // A negative Int64 never equals a UniqueId, since values_equal requires i >= 0 before the
  // widened comparison. A date and a text never equal each other, even where compare_values orders
  // them as equivalent.
  const std::vector<Case> cases = {
      {U(5), I(5), true},
      {U(5), I(-5), false},
      {U(4294967295u), I(-1), false},
      {U(5), F(5.0), true},
      {U(5), F(5.5), false},
      {U(0), F(-0.0), true},
      {U(1), F(kInf), false},
      {U(1), F(kNaN), false},
      {I(3), F(3.0), true},
      {I(9007199254740993), F(9007199254740992.0), false},
      {I(9007199254740993), I(9007199254740992), false},
      {F(kNaN), F(kNaN), false},
      {F(-0.0), F(0.0), true},
      {N(), N(), true},
      {N(), I(0), false},
      {N(), S(""), false},
      {D(2020, 1, 2), S("2020-01-02"), false},
      {D(2020, 1, 2), D(2020, 1, 2), true},
      {S("5"), I(5), false},
      {B(true), I(1), false},
      {B(true), B(true), true},
      {S("a"), S("a"), true},
      {S("a"), S("A"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.debug_text() + " vs " + c.b.debug_text());
    EXPECT_EQ(values_equal(c.a, c.b), c.equal);
    EXPECT_EQ(values_equal(c.b, c.a), c.equal);
  }
}

// Integers and floats meet by their exact values, at the edges where doubles stop holding
// every integer (2^53), where Int64 ends (2^63), and at the zeros, NaN and fractions.
TEST(ValuesEqual, IntegersAndFloatsMeetExactly) {
  // kMax is 2^63 - 1, and its nearest double is two63. A comparison that passed the integer
  // through its double would call them equal. The exact comparison expected here gives kLess.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const double two53 = 9007199254740992.0;
  const double two63 = 9223372036854775808.0;
  struct Case {
    Value i;
    Value f;
    Ord order;  // of the integer against the float; equal exactly when values_equal
  };
  const std::vector<Case> cases = {
      {I(9007199254740992), F(two53), Ord::kEqual},
      {I(9007199254740993), F(two53), Ord::kGreater},
      {I(9007199254740991), F(two53), Ord::kLess},
      {I(-9007199254740993), F(-two53), Ord::kLess},
      {I(kMax), F(two63), Ord::kLess},  // 2^63 is the nearest double to kMax
      {I(kMin), F(-two63), Ord::kEqual},
      {I(kMin), F(-1e300), Ord::kGreater},
      {I(kMax), F(1e300), Ord::kLess},
      {I(kMax), F(kInf), Ord::kLess},
      {I(0), F(-0.0), Ord::kEqual},
      {I(0), F(0.5), Ord::kLess},
      {I(-1), F(-0.5), Ord::kLess},
      {I(1), F(0.5), Ord::kGreater},
      {I(0), F(kNaN), Ord::kNone},
      {U(4294967295u), F(4294967295.0), Ord::kEqual},
      {U(0), F(-0.0), Ord::kEqual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i.debug_text() + " vs " + c.f.debug_text());
    EXPECT_EQ(to_ord(compare_values(c.i, c.f)), c.order);
    EXPECT_EQ(to_ord(compare_values(c.f, c.i)), reversed(c.order));
    // For an integer and a float, values_equal must agree with compare_values: it is true exactly
    // when the order is kEqual.
    EXPECT_EQ(values_equal(c.i, c.f), c.order == Ord::kEqual);
    EXPECT_EQ(values_equal(c.f, c.i), c.order == Ord::kEqual);
  }
}

// Over every kind of a set of tricky numbers: values_equal is transitive, equal values hash
// alike (the hash of grouping and DISTINCT), and among numbers it is the equal result of
// compare_values, whose order is transitive too.
TEST(ValuesEqual, IsAnEquivalenceWithItsHashAndAgreesWithTheOrder) {
  // The set holds 27 values: 8 integers, each integer's nearest double, UniqueIds for the two that
  // fit, 7 extra floats, Null and a text. The triple loop below therefore runs 27^3 times.
  std::vector<Value> values;
  for (int64_t i : {int64_t{0}, int64_t{5}, int64_t{-5}, int64_t{9007199254740992},
                    int64_t{9007199254740993}, int64_t{-9007199254740993},
                    std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    values.push_back(I(i));
    // For 2^53 + 1 the nearest double is 2^53. The set then holds I(2^53), I(2^53 + 1) and F(2^53)
    // together, and only the first equals the float. A rule that rounded integers would break
    // transitivity here.
    values.push_back(F(static_cast<double>(i)));  // the nearest double
    if (i >= 0 && i <= 4294967295) values.push_back(U(static_cast<uint32_t>(i)));
  }
  for (double f : {-0.0, 0.5, 1e300, -1e300, 9223372036854775808.0, kInf, kNaN}) {
    values.push_back(F(f));
  }
  values.push_back(N());
  values.push_back(S("5"));
  for (const Value& a : values) {
    for (const Value& b : values) {
      SCOPED_TRACE(a.debug_text() + " vs " + b.debug_text());
      const bool eq = values_equal(a, b);
      if (eq) {
        // Only one direction is required: equal values hash alike, while unequal values may still
        // collide.
        EXPECT_EQ(values_equal_hash(a), values_equal_hash(b));
      }
      // The check is limited to numbers because elsewhere equality and order differ: a date and a
      // text that reads as it are ordered as equivalent but are not equal.
      if (a.is_number() && b.is_number()) {
        EXPECT_EQ(eq, compare_values(a, b) == std::partial_ordering::equivalent);
      }
      for (const Value& c : values) {
        if (eq && values_equal(b, c)) {
          EXPECT_TRUE(values_equal(a, c)) << c.debug_text();
        }
        // A NaN or incomparable pair is unordered, and an unordered result is never < 0, so such
        // triples skip the transitivity check.
        if (compare_values(a, b) < 0 && compare_values(b, c) < 0) {
          EXPECT_TRUE(compare_values(a, c) < 0) << c.debug_text();
        }
      }
    }
  }
}

TEST(MatchesCondition, EveryVariant) {
  struct Case {
    Value v;
    FC c;
    bool met;
  };
  // Null orders below everything, so N() < I(0) holds, and so does I(-100) > Null. A NaN operand
  // fails every order test and Between, yet NotEquals still holds. Between(5, 1) is met by
  // nothing. Null inside an In list matches a Null value, because two Nulls are values_equal.
  const std::vector<Case> cases = {
      {N(), FC::less_than(I(0)), true},
      {I(-100), FC::greater_than(N()), true},
      {N(), FC::greater_than(N()), false},
      {I(3), FC::greater_than(F(kNaN)), false},
      {I(3), FC::less_than(F(kNaN)), false},
      {I(3), FC::between(F(kNaN), I(10)), false},
      {I(3), FC::not_equals(F(kNaN)), true},
      {F(kNaN), FC::equals(F(kNaN)), false},
      {U(5), FC::equals(I(5)), true},
      {U(5), FC::not_equals(F(5.0)), false},
      {D(2020, 1, 2), FC::equals(S("2020-01-02")), false},
      {D(2020, 1, 2), FC::greater_than_equals(S("2020-01-02")), true},
      {D(2020, 1, 2), FC::less_than_equals(S("2020-01-02")), true},
      {D(2020, 1, 2), FC::less_than_equals(S("15.06.2020")), false},
      {I(2), FC::between(I(1), F(2.5)), true},
      {F(2.5), FC::between(I(1), F(2.5)), true},
      {I(1), FC::between(I(1), F(2.5)), true},
      {I(3), FC::between(I(1), F(2.5)), false},
      {I(3), FC::between(I(5), I(1)), false},
      {S("b"), FC::between(S("a"), S("c")), true},
      {S("abc"), FC::contains(S("")), true},
      {S(""), FC::contains(S("")), true},
      {S("abc"), FC::contains(S("b")), true},
      {S("abc"), FC::contains(S("ac")), false},
      {I(1), FC::contains(S("1")), false},
      {S("1"), FC::contains(I(1)), false},
      {S("abc"), FC::starts_with(S("ab")), true},
      {S("abc"), FC::starts_with(S("bc")), false},
      {S("abc"), FC::ends_with(S("bc")), true},
      {S("abc"), FC::ends_with(S("abcd")), false},
      {I(1), FC::in({}), false},
      {N(), FC::in({}), false},
      {U(1), FC::in({I(1), N()}), true},
      {N(), FC::in({I(1), N()}), true},
      {I(2), FC::in({I(1), N()}), false},
      {F(1.0), FC::in({S("x"), U(1)}), true},
      {N(), FC::is_null(), true},
      {I(0), FC::is_null(), false},
      {I(0), FC::is_not_null(), true},
      {N(), FC::is_not_null(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.debug_text() + " meets " + c.c.debug_text());
    EXPECT_EQ(matches_condition(c.v, c.c), c.met);
  }
}

// Patterns are tried in a fixed order: year-month-day with '-', then with '/', then day-month-year
// with '-', then month/day/year. "02-01-2020" fails the first because its day leaves "20" unread,
// so it reads as day-month-year. "+12020-03-04" passes because a sign allows six year digits.
// "2021-02-29" is rejected by from_ymd. "-" fails because a sign must be followed by a digit.
TEST(ReadDateText, PatternsInOrderAndWholeText) {
  struct Case {
    const char* text;
    bool reads;
    int y;
    unsigned m, d;
  };
  const std::vector<Case> cases = {
      {"2020-01-02", true, 2020, 1, 2},
      {"2020/1/2", true, 2020, 1, 2},
      {"02-01-2020", true, 2020, 1, 2},  // day-month-year
      {"01/02/2020", true, 2020, 1, 2},  // month/day/year
      {" 2020-01-02 ", true, 2020, 1, 2},
      {"+12020-03-04", true, 12020, 3, 4},
      {"2020-02-29", true, 2020, 2, 29},
      {"2021-02-29", false, 0, 0, 0},
      {"2020-13-01", false, 0, 0, 0},
      {"13/01/2020", false, 0, 0, 0},
      {"15.06.2020", false, 0, 0, 0},
      {"2020-01-02x", false, 0, 0, 0},
      {"2020-01", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"-", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    values::Date got;
    // ASSERT stops the case when the read result is wrong, so `got` is never compared after a read
    // that left it unset.
    ASSERT_EQ(read_date_text(c.text, &got), c.reads);
    if (!c.reads) continue;
    values::Date want;
    ASSERT_TRUE(values::Date::from_ymd(c.y, c.m, c.d, &want));
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace mavel::filtering_methods
