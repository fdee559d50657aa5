// Tests of the value cell: equality and hash, copies and moves, every text
// form, the date and number readers, and the saved form with its damaged-input
// errors.

#include "datatypes/values/values.h"

#include <absl/container/flat_hash_set.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace mavel::values {
namespace {

// Shared special floats for the case tables. kNaN is the quiet NaN; tests that need NaNs with
// other sign or payload bits build them with from_bits.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reinterprets a 64-bit pattern as a double through memcpy. Tests use it to make NaNs with a
// chosen sign and payload, which no double literal can spell.
double from_bits(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// The inverse of from_bits. Comparing bit patterns instead of doubles tells -0.0 from 0.0, which
// operator== treats as equal: to_bits(-0.0) has only the sign bit set, while to_bits(0.0) is 0.
uint64_t to_bits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// Builds a Date from calendar parts, and marks the test failed (without aborting it) when from_ymd
// rejects them. In that case the returned Date is whatever from_ymd left in `out`, which starts at
// day 0.
Date ymd(int y, unsigned m, unsigned d) {
  Date out;
  EXPECT_TRUE(Date::from_ymd(y, m, d, &out)) << y << "-" << m << "-" << d;
  return out;
}

// Collects v's saved form in a StringSink. A failed serialize marks the test failed, but the
// partial bytes are still returned, so later comparisons show what was written.
std::string saved(const Value& v) {
  util::StringSink sink;
  EXPECT_TRUE(v.serialize(sink).ok());
  return sink.out;
}

// ---------------------------------------------------------------- equality

TEST(ValueEquality, FollowsVariantAndPayloadRules) {
  // One equality case: two cells and whether they must compare equal. The loop checks each case in
  // both orders and against operator!=.
  struct Case {
    Value a, b;
    bool equal;
  };
  // 40 bytes is above kInlineCap (14), so these cases take the heap-block path of operator==
  // rather than the word compare of inline cells.
  const std::string long_text(40, 'x');
  // Cross-kind pairs such as int64(5) and unique_id(5) are unequal because operator== compares
  // kind tags first. The empty text is an inline cell of length 0, so it differs from Null by tag.
  // "ab" and "ab\0" differ by the length byte alone.
  const std::vector<Case> cases = {
      {Value::int64(5), Value::int64(5), true},
      {Value::int64(5), Value::unique_id(5), false},
      {Value::int64(5), Value::float64(5.0), false},
      {Value::unique_id(5), Value::float64(5.0), false},
      {Value::float64(0.0), Value::float64(-0.0), true},
      {Value::float64(kNaN), Value::float64(kNaN), false},
      {Value::float64(1.5), Value::float64(1.5), true},
      {Value::string("abc"), Value::string("abc"), true},
      {Value::string("abc"), Value::string("abd"), false},
      {Value::string(""), Value::string(""), true},
      {Value::string(""), Value::null(), false},
      {Value::string(long_text), Value::string(long_text), true},
      {Value::string(long_text), Value::string(long_text + "y"), false},
      {Value::string("ab"), Value::string(std::string("ab\0", 3)), false},
      {Value::boolean(true), Value::boolean(true), true},
      {Value::boolean(true), Value::boolean(false), false},
      {Value::boolean(false), Value::int64(0), false},
      {Value::date(ymd(2020, 1, 2)), Value::date(ymd(2020, 1, 2)), true},
      {Value::date(ymd(2020, 1, 2)), Value::date(ymd(2020, 1, 3)), false},
      {Value::null(), Value::null(), true},
      {Value::null(), Value::int64(0), false},
  };
  // Equal values must hash alike. The converse is not asserted, since unequal values may collide.
  // The 0.0 and -0.0 case relies on hash_payload folding -0.0 to 0.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.a == c.b, c.equal) << "case " << i << ": " << c.a.debug_text();
    EXPECT_EQ(c.b == c.a, c.equal) << "case " << i;
    EXPECT_EQ(c.a != c.b, !c.equal) << "case " << i;
    if (c.equal) {
      EXPECT_EQ(c.a.hash_code(), c.b.hash_code()) << "case " << i;
    }
  }
}

// hash_payload maps every NaN to one bit pattern, so a NaN whose sign and payload differ from the
// quiet NaN still hashes the same. Hashing twice must also give the same number.
TEST(ValueHash, NaNsAndZerosHashAlikeAndStayStable) {
  const Value quiet = Value::float64(kNaN);
  const Value other_nan = Value::float64(from_bits(0xFFF0000000000001ull));  // negative sNaN
  EXPECT_EQ(quiet.hash_code(), other_nan.hash_code());
  EXPECT_EQ(quiet.hash_code(), quiet.hash_code());
  EXPECT_EQ(Value::float64(0.0).hash_code(), Value::float64(-0.0).hash_code());
  // The variant index takes part: equal payloads of different variants differ.
  EXPECT_NE(Value::int64(5).hash_code(), Value::unique_id(5).hash_code());
}

// 0.0 and -0.0 are equal and hash alike, so they collapse into one entry. int64(5), unique_id(5)
// and float64(5.0) differ by kind tag and stay three keys: 1 + 3 = 4.
TEST(ValueHash, SetKeysFollowEquality) {
  absl::flat_hash_set<Value> set;
  set.insert(Value::float64(0.0));
  set.insert(Value::float64(-0.0));
  set.insert(Value::int64(5));
  set.insert(Value::unique_id(5));
  set.insert(Value::float64(5.0));
  EXPECT_EQ(set.size(), 4u);
  // Looking up -0.0 finds the entry stored from 0.0, because equality and hash both ignore the
  // zero's sign.
  EXPECT_TRUE(set.contains(Value::float64(-0.0)));
  // A NaN key is never found. (Inserting one is not allowed at all: the
  // container's debug checks assert that an inserted key finds itself.)
  EXPECT_FALSE(set.contains(Value::float64(kNaN)));
}

// ---------------------------------------------------------------- cells

TEST(ValueCell, TextsRoundTripAcrossInlineAndHeapSizes) {
  // Sizes straddle the cell layout. 0 is an empty inline text. At 8 the bytes fill u_ exactly, and
  // 13 and 14 run into extra_ up to kInlineCap. 15 and 16 are the first heap texts, and 100000 is
  // a large heap block.
  for (size_t n : {0, 1, 7, 8, 13, 14, 15, 16, 100, 100000}) {
    std::string text(n, 'a');
    // Cycling letters make every position distinct within 26 bytes, so a byte copied into the
    // wrong place between u_ and extra_ changes the string.
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    const Value v = Value::string(text);
    EXPECT_TRUE(v.is_string());
    // kind() maps the internal inline tag to String, so callers never see the 0x80 tag whatever
    // the length.
    EXPECT_EQ(v.kind(), Value::Kind::String);
    EXPECT_EQ(v.as_string(), text) << n;
    // The copy constructor copies inline cells field by field, but gives heap texts a fresh block
    // through copy_from. Both paths must give an equal value with an equal hash.
    Value copy = v;
    EXPECT_EQ(copy.as_string(), text) << n;
    EXPECT_TRUE(copy == v) << n;
    EXPECT_EQ(copy.hash_code(), v.hash_code()) << n;
  }
}

// Lengths are explicit throughout (memcpy with a size, and the inline length byte), so NUL bytes
// are kept as data. The 4-byte text is inline; the 24-byte one goes to the heap.
TEST(ValueCell, EmbeddedNulBytesAreKept) {
  const std::string text("a\0b\0", 4);
  EXPECT_EQ(Value::string(text).as_string(), text);
  const std::string long_text = text + std::string(20, '\0');
  EXPECT_EQ(Value::string(long_text).as_string(), long_text);
}

// The copy owns its own heap block. Reassigning the original releases the original's block only,
// and the copy must still read its 50 bytes.
TEST(ValueCell, CopyIsIndependent) {
  Value original = Value::string(std::string(50, 'q'));
  Value copy = original;
  original = Value::string("changed");
  EXPECT_EQ(copy.as_string(), std::string(50, 'q'));
  Value assigned;
  assigned = copy;
  // Assigning Null to copy frees copy's block. `assigned` got its own block through
  // copy-assignment (a temporary copy, then a move), so it must be unaffected.
  copy = Value::null();
  EXPECT_EQ(assigned.as_string(), std::string(50, 'q'));
}

// Length 3 tests the inline path and length 30 the heap path. The move constructor marks the
// source Null, so the source's destructor does not free the block that b now owns.
TEST(ValueCell, MoveLeavesNullAndTransfersText) {
  for (size_t n : {3, 30}) {
    const std::string text(n, 'm');
    Value a = Value::string(text);
    Value b = std::move(a);
    EXPECT_TRUE(a.is_null());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.as_string(), text);
    // c starts as an Int64, so move-assignment's release() frees nothing before c takes b's block.
    // release only deletes when the tag is the heap String.
    Value c = Value::int64(1);
    c = std::move(b);
    EXPECT_TRUE(b.is_null());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.as_string(), text);
    Value& same = c;
    // operator=(Value&&) checks this != &other. Without that check, release() would free the block
    // and then copy the dangling pointer back in.
    c = std::move(same);  // self-move keeps the value
    EXPECT_EQ(c.as_string(), text);
    // Copy-assignment has the same self check, so a self-copy leaves the cell alone instead of
    // building a temporary copy.
    c = c;  // self-copy keeps the value
    EXPECT_EQ(c.as_string(), text);
  }
}

// Growth relocates elements. Because the move constructor is noexcept, std::vector moves them,
// handing each heap pointer over and leaving the old slots Null so their destructors free nothing.
TEST(ValueCell, VectorGrowthKeepsHeapTexts) {
  std::vector<Value> values;
  // Lengths 20 + i % 7 range over 20..26, all above kInlineCap, so every element holds a heap
  // block.
  auto text_of = [](int i) { return std::string(20 + i % 7, static_cast<char>('a' + i % 26)); };
  for (int i = 0; i < 1000; ++i) values.push_back(Value::string(text_of(i)));
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(values[i].as_string(), text_of(i));
}

// Each accessor must return its payload unchanged at the extremes: the largest uint32, INT64_MIN,
// the sign of -0.0 (checked by bits), and 1969-12-31, which is day -1 before the epoch.
TEST(ValueCell, PayloadAccessors) {
  EXPECT_EQ(Value::unique_id(4294967295u).as_unique_id(), 4294967295u);
  EXPECT_EQ(Value::int64(INT64_MIN).as_int64(), INT64_MIN);
  EXPECT_EQ(to_bits(Value::float64(-0.0).as_float64()), to_bits(-0.0));
  EXPECT_TRUE(Value::boolean(true).as_bool());
  EXPECT_EQ(Value::date(ymd(1969, 12, 31)).as_date().days, -1);
  EXPECT_TRUE(Value().is_null());
  EXPECT_TRUE(Value::int64(1).is_number());
  EXPECT_FALSE(Value::string("1").is_number());
}

// ---------------------------------------------------------------- float texts

struct FloatCase {
  // Expected text for a double. The number-reader tests reuse this type the other way round: the
  // text is the input and x is the expected result.
  double x;
  const char* text;
};

// The debug form keeps plain decimals up to 1e15 but uses an exponent from 1e16 up and below 1e-4.
// The exponent has no "+" and no padding. NaN drops its sign, so -kNaN also prints "NaN".
TEST(FloatText, DebugForm) {
  const std::vector<FloatCase> cases = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123.456, "123.456"},
      {0.0001, "0.0001"},
      {1e-5, "1e-5"},
      {1.5e-5, "1.5e-5"},
      {1e16, "1e16"},
      {-3e20, "-3e20"},
      {5e-324, "5e-324"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5, "-2.5"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {1.25e-7, "1.25e-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_debug_text(c.x), c.text) << c.text;
}

// The display form never uses an exponent. The double 1e23 is exactly 99999999999999991611392, yet
// the expected text is 1 followed by 23 zeros, so display expands the shortest round-trip digits
// rather than the exact binary value.
TEST(FloatText, DisplayForm) {
  const std::vector<FloatCase> cases = {
      {2.0, "2"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {1e20, "100000000000000000000"},
      {1e23, "100000000000000000000000"},
      {1e-7, "0.0000001"},
      {-1.25e-3, "-0.00125"},
      {123.5, "123.5"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_display_text(c.x), c.text) << c.text;
  // 5e-324 needs "0." and then 324 fraction digits (323 zeros and a 5): 2 + 324 characters, ending
  // in "05".
  const std::string tiny = float_display_text(5e-324);
  EXPECT_EQ(tiny.size(), 2u + 324u);
  EXPECT_EQ(tiny.substr(tiny.size() - 2), "05");
}

// The compact form is the display form with ".0" added to whole values. -0.0 counts as whole, so
// it gives "-0.0", and 1e20 gets ".0" after its 21 digits.
TEST(FloatText, CompactForm) {
  const std::vector<FloatCase> cases = {
      {2.0, "2.0"},
      {-0.0, "-0.0"},
      {1e20, "100000000000000000000.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {2.5, "2.5"},
      {1e-6, "0.000001"},
      {kNaN, "NaN"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_compact_text(c.x), c.text) << c.text;
}

// The interpreter's repr, which bulk loads use as the text of a float cell.
TEST(FloatText, ReprForm) {
  // Unlike the debug form, repr writes a signed exponent with at least two digits ("1e-05",
  // "1e+16") and a lowercase "nan". It switches to an exponent at the same 1e16 boundary.
  const std::vector<FloatCase> cases = {
      {1.0, "1.0"},          {-0.0, "-0.0"},
      {0.0001, "0.0001"},    {1e-5, "1e-05"},
      {-1.5e-5, "-1.5e-05"}, {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},       {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},    {0.1 + 0.2, "0.30000000000000004"},
      {kNaN, "nan"},         {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_repr_text(c.x), c.text) << c.text;
}

TEST(FloatText, TwoDecimalsRoundExactValueTiesToEven) {
  const std::vector<FloatCase> cases = {
      {2.675, "2.67"},
      {0.125, "0.12"},
      {0.375, "0.38"},
      {0.625, "0.62"},
      {0.875, "0.88"},
      {-0.0, "-0.00"},
      {0.0, "0.00"},
      {2.0, "2.00"},
      {2.718, "2.72"},
      {9.995, "9.99"},
      {99.999, "100.00"},
      {-99.999, "-100.00"},
      {-0.001, "-0.00"},
      {0.005, "0.01"},
      {1.005, "1.00"},
      {-2.5, "-2.50"},
      {1e20, "100000000000000000000.00"},
      {5e-324, "0.00"},
      {0.995, "0.99"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_two_decimals(c.x), c.text) << c.text;
  // The largest double has 309 integer digits, and the exact expansion adds ".00", making 312
  // characters that begin 17976.
  const std::string max = float_two_decimals(1.7976931348623157e308);
  EXPECT_EQ(max.size(), 309u + 3u);
  EXPECT_EQ(max.substr(0, 5), "17976");
  EXPECT_EQ(max.substr(max.size() - 3), ".00");
}

// ---------------------------------------------------------------- escapes

TEST(TextEscape, DebugEscapes) {
  // Input text and its expected escaped form, without surrounding quotes.
  struct Case {
    std::string in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"\t\r\n", "\\t\\r\\n"},
      {std::string("\0", 1), "\\0"},
      {"it's", "it's"},
      {"e\xCC\x81", "e\\u{301}"},                // combining acute accent
      {"\xC2\xA0", "\\u{a0}"},                   // no-break space
      {"\x7f", "\\u{7f}"},                       // DEL
      {"\x01\x1b", "\\u{1}\\u{1b}"},             // other controls
      {"\xC3\xA9", "\xC3\xA9"},                  // é stays
      {"\xE6\x97\xA5", "\xE6\x97\xA5"},          // CJK stays
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // emoji stays
      {"\xE2\x80\x8B", "\\u{200b}"},             // zero-width space (format)
      {"\xE2\x80\xA8", "\\u{2028}"},             // line separator
      {"\xEE\x80\x80", "\\u{e000}"},             // private use
      {"\xCD\xB8", "\\u{378}"},                  // unassigned
      {"\xEF\xB8\x8F", "\\u{fe0f}"},             // variation selector (extend)
      {"\xC2\x85", "\\u{85}"},                   // C1 control
      {" ", " "},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // stray byte (never in a Value)
  };
  // The expected text doubles as the failure label, so a failing row names its own expected
  // escape.
  for (const auto& c : cases) EXPECT_EQ(escape_debug_text(c.in), c.out) << c.out;
}

// ---------------------------------------------------------------- value texts

TEST(ValueText, DebugText) {
  // One value and its expected debug text.
  struct Case {
    Value v;
    const char* text;
  };
  // The debug text is the variant name with the payload in parentheses. Floats use
  // float_debug_text, so 2.0 keeps ".0". Texts are quoted and escaped, and dates use format_date,
  // so year -1 prints "-0001". Null has no parentheses.
  const std::vector<Case> cases = {
      {Value::unique_id(7), "UniqueId(7)"},
      {Value::int64(-5), "Int64(-5)"},
      {Value::int64(INT64_MIN), "Int64(-9223372036854775808)"},
      {Value::float64(1.5), "Float64(1.5)"},
      {Value::float64(2.0), "Float64(2.0)"},
      {Value::float64(1e16), "Float64(1e16)"},
      {Value::float64(kNaN), "Float64(NaN)"},
      {Value::string("a\"b\nc"), "String(\"a\\\"b\\nc\")"},
      {Value::string(""), "String(\"\")"},
      {Value::boolean(true), "Boolean(true)"},
      {Value::boolean(false), "Boolean(false)"},
      {Value::date(ymd(2020, 1, 2)), "DateTime(2020-01-02)"},
      {Value::date(ymd(-1, 1, 1)), "DateTime(-0001-01-01)"},
      {Value::null(), "Null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.debug_text(), c.text) << c.text;
}

TEST(ValueText, FormatValue) {
  // One value and its expected listing text from format_value.
  struct Case {
    Value v;
    const char* text;
  };
  // Listing text prints numbers bare and floats with two decimals. NaN prints "NULL", like Null
  // itself. Texts are quoted with no escaping, so the inner quote and newline stay raw. Dates are
  // quoted too.
  const std::vector<Case> cases = {
      {Value::unique_id(7), "7"},       {Value::int64(-5), "-5"},
      {Value::float64(2.0), "2.00"},    {Value::float64(2.675), "2.67"},
      {Value::float64(-0.0), "-0.00"},  {Value::float64(kNaN), "NULL"},
      {Value::float64(-kInf), "-inf"},  {Value::string("a\"b\nc"), "\"a\"b\nc\""},
      {Value::boolean(false), "false"}, {Value::date(ymd(2020, 1, 2)), "\"2020-01-02\""},
      {Value::null(), "NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.v), c.text) << c.text;
}

// An inline text's kind() is already mapped to Kind::String, so kind_name never sees the internal
// tag here and returns "String".
TEST(ValueText, KindNames) {
  EXPECT_STREQ(kind_name(Value::Kind::UniqueId), "UniqueId");
  EXPECT_STREQ(kind_name(Value::Kind::DateTime), "DateTime");
  EXPECT_STREQ(kind_name(Value::string("x").kind()), "String");
}

// ---------------------------------------------------------------- dates

TEST(DateText, FormatAndParseRoundTrip) {
  // A calendar date and its exact text form; each row must format to the text and parse back to
  // the same day.
  struct Case {
    int y;
    unsigned m, d;
    const char* text;
  };
  // Years 0..9999 print four padded digits. Years from 10000 up get a "+", and negative years keep
  // their sign with at least four digits. 2000-02-29 is valid because 2000 is divisible by 400.
  const std::vector<Case> cases = {
      {2020, 1, 2, "2020-01-02"},     {1970, 1, 1, "1970-01-01"},      {0, 1, 1, "0000-01-01"},
      {9999, 12, 31, "9999-12-31"},   {10000, 1, 1, "+10000-01-01"},   {-1, 1, 1, "-0001-01-01"},
      {-32767, 1, 1, "-32767-01-01"}, {32767, 12, 31, "+32767-12-31"}, {2000, 2, 29, "2000-02-29"},
      {1600, 3, 1, "1600-03-01"},
  };
  // Each row must format exactly, parse back to the same day number, and agree with a chrono date
  // built from the same parts.
  for (const auto& c : cases) {
    const Date d = ymd(c.y, c.m, c.d);
    EXPECT_EQ(format_date(d), c.text);
    auto parsed = parse_date(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, d) << c.text;
    // The chrono types agree with the day numbering.
    EXPECT_EQ(d.ymd(), std::chrono::year_month_day(std::chrono::year(c.y), std::chrono::month(c.m),
                                                   std::chrono::day(c.d)));
  }
}

// -719528 is the day count from 0000-01-01 to 1970-01-01 in the proleptic calendar. INT32_MAX and
// INT32_MIN lie far beyond chrono's year range, yet formatting must still give some text.
TEST(DateText, FormatsEveryDayCount) {
  EXPECT_EQ(format_date(Date{0}), "1970-01-01");
  EXPECT_EQ(format_date(Date{-719528}), "0000-01-01");
  // Far outside the calendar range: still a text, no overflow.
  EXPECT_FALSE(format_date(Date{INT32_MAX}).empty());
  EXPECT_FALSE(format_date(Date{INT32_MIN}).empty());
}

// The parser accepts one-digit month and day, and a "+" on a four-digit year. A five-digit year
// without "+" is rejected as invalid characters, while "+40000" parses the digits and then fails
// on range. Digits after a two-digit day are trailing input.
TEST(DateText, ParseLeniencyAndErrors) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
  };
  const std::vector<Case> cases = {
      {"2020-1-2", nullptr},
      {"+2020-01-02", nullptr},
      {"", "premature end of input"},
      {"2020", "premature end of input"},
      {"2020-01", "premature end of input"},
      {"2020-01-", "premature end of input"},
      {"-", "premature end of input"},
      {"x020-01-01", "input contains invalid characters"},
      {"2020/01/02", "input contains invalid characters"},
      {"10000-01-01", "input contains invalid characters"},
      {"2020-13-01", "input is out of range"},
      {"2020-00-01", "input is out of range"},
      {"2021-02-29", "input is out of range"},
      {"2020-04-31", "input is out of range"},
      {"40000-01-01", "input contains invalid characters"},
      {"+40000-01-01", "input is out of range"},
      {"+99999999999999999999-01-01", "input is out of range"},
      {"2020-01-02x", "trailing input"},
      {"2020-01-022", "trailing input"},
  };
  // Error texts are compared exactly, because saved-form decoding passes them through unchanged.
  for (const auto& c : cases) {
    auto r = parse_date(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
}

// 1900 is divisible by 100 but not by 400, so it has no February 29. Month 0 and day 0 are
// rejected. ±32768 lie just outside std::chrono::year's range.
TEST(DateText, FromYmdRejectsImpossibleDates) {
  Date d;
  EXPECT_FALSE(Date::from_ymd(2021, 2, 29, &d));
  EXPECT_FALSE(Date::from_ymd(1900, 2, 29, &d));
  EXPECT_FALSE(Date::from_ymd(2020, 0, 1, &d));
  EXPECT_FALSE(Date::from_ymd(2020, 1, 0, &d));
  EXPECT_FALSE(Date::from_ymd(32768, 1, 1, &d));
  EXPECT_FALSE(Date::from_ymd(-32768, 1, 1, &d));
}

// The fraction uses the shortest of 0, 3, 6 or 9 digits that shows the nanoseconds exactly: 120 ms
// gives ".120" (not ".12"), 123456 µs gives six digits, and 1 ns needs all nine.
TEST(TimestampText, ShortestExactFraction) {
  using namespace std::chrono;
  const sys_days day = sys_days{year(2024) / 3 / 5};
  const auto base = time_point_cast<nanoseconds>(day) + hours(7) + minutes(8) + seconds(9);
  struct Case {
    int64_t ns;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "2024-03-05T07:08:09+00:00"},
      {120'000'000, "2024-03-05T07:08:09.120+00:00"},
      {123'456'000, "2024-03-05T07:08:09.123456+00:00"},
      {1, "2024-03-05T07:08:09.000000001+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_timestamp(base + nanoseconds(c.ns)), c.text);
  // One nanosecond before the epoch falls on the previous day's last nanosecond, so negative times
  // floor rather than truncate toward zero.
  EXPECT_EQ(format_timestamp(sys_time<nanoseconds>(nanoseconds(-1))),
            "1969-12-31T23:59:59.999999999+00:00");
}

// ---------------------------------------------------------------- numbers

TEST(NumberReader, FloatAccepts) {
  // Results are compared by bits, so the sign of a zero counts. Overflow gives ±inf and underflow
  // gives ±0 instead of failing. Exponents with more digits than any integer holds still parse,
  // and a zero mantissa gives 0 whatever the exponent.
  const std::vector<FloatCase> cases = {
      {1.0, "1"},
      {1.5, "+1.5"},
      {-0.5, "-.5"},
      {3.0, "3."},
      {1e10, "1e10"},
      {1.5e-3, "15E-4"},
      {2e5, "2e+5"},
      {kInf, "inf"},
      {-kInf, "-Infinity"},
      {kInf, "INF"},
      {kInf, "1e400"},
      {-kInf, "-1e999999999999999999999"},
      {0.0, "1e-400"},
      {-0.0, "-1e-999999999999999999999"},
      {kInf, "123456789e99999"},
      {0.0, "0.000001e-330"},
      {0.0, "0e999999"},
      {5e-324, "4.9406564584124654e-324"},
      {0.1, "0.1"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    // Starting from 42 catches a parse that reports success without writing its result.
    double v = 42;
    ASSERT_TRUE(parse_float(c.text, &v)) << c.text;
    EXPECT_EQ(to_bits(v), to_bits(c.x)) << c.text << " gave " << v;
  }
  double v = 0;
  // The NaN spellings accept any case and either sign. Only isnan is checked, not the NaN's bits.
  for (const char* nan : {"nan", "NaN", "-nan", "+NAN"}) {
    ASSERT_TRUE(parse_float(nan, &v)) << nan;
    EXPECT_TRUE(std::isnan(v)) << nan;
  }
}

// Surrounding spaces, hex, NaN payloads, commas, digit separators, a non-ASCII digit and letters
// after "inf" all make the whole text fail to match.
TEST(NumberReader, FloatRejects) {
  for (const char* text :
       {"",       "+",     "-",   ".",   "e5",  "1e",    "1e+",  "1.5.2", " 1",    "1 ", "0x10",
        "nan(1)", "infin", "1,5", "--1", "+-1", "1e5.0", "inf1", ".e1",   "1_000", "١"}) {
    double v = 42;
    EXPECT_FALSE(parse_float(text, &v)) << text;
    // On failure, out must stay untouched (still 42).
    EXPECT_EQ(v, 42) << text;
  }
}

TEST(NumberReader, Integers) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Leading zeros are allowed. "-9223372036854775808" is accepted although its magnitude exceeds
  // INT64_MAX, and one past either end fails instead of wrapping. Decimal points, exponents and
  // spaces are rejected.
  const std::vector<Case> cases = {
      {"0", true, 0},
      {"-12", true, -12},
      {"+12", true, 12},
      {"007", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {"1.0", false, 0},
      {" 1", false, 0},
      {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    // v is compared only when the parse succeeds; after a failure its value is not checked.
    int64_t v = 0;
    EXPECT_EQ(parse_int(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// -2^63 is exactly representable and equals INT64_MIN, so it converts. +2^63
// (9223372036854775808.0) is one past INT64_MAX and is rejected, along with fractions, NaN and
// ±inf. -0.0 gives 0.
TEST(NumberReader, FloatToIntExact) {
  int64_t v = 0;
  EXPECT_TRUE(float_to_int64_exact(-9223372036854775808.0, &v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_TRUE(float_to_int64_exact(42.0, &v));
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(float_to_int64_exact(-0.0, &v));
  EXPECT_EQ(v, 0);
  for (double x : {9223372036854775808.0, 1e300, -1e300, 0.5, kNaN, kInf, -kInf}) {
    EXPECT_FALSE(float_to_int64_exact(x, &v)) << x;
  }
}

// ---------------------------------------------------------------- UTF-8

TEST(Utf8, StrictValidationWithDecoderDescription) {
  struct Case {
    std::string bytes;
    const char* error;  // "" when valid
  };
  // The index is the byte offset where the bad sequence starts. "N bytes" counts the valid prefix
  // before the break: "\xE6\x97z" at offset 3 gives 2. Overlong forms, surrogates and code points
  // above U+10FFFF fail at their first byte with a count of 1. A sequence cut off by the end of
  // input is "incomplete".
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii text, longer than eight", ""},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", ""},
      {"\xF4\x8F\xBF\xBF", ""},  // U+10FFFF
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xE0\x80\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
      {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"xyz\xE6\x97z", "invalid utf-8 sequence of 2 bytes from index 3"},
      {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"abcdefgh\xC3", "incomplete utf-8 byte sequence from index 8"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  // is_valid_utf8 must agree with utf8_error, returning true exactly when the description is
  // empty.
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_error(c.bytes), c.error) << c.error;
    EXPECT_EQ(is_valid_utf8(c.bytes), std::string(c.error).empty()) << c.error;
  }
}

// ---------------------------------------------------------------- saved form

TEST(SavedForm, BytesOfEachVariant) {
  struct Case {
    Value v;
    std::string bytes;
  };
  using std::string;
  // After the 4-byte little-endian variant index: a UniqueId has 4 payload bytes, Int64 and
  // Float64 have 8, a Boolean has 1 and Null has none. A text has an 8-byte length and then its
  // bytes. A date is saved as its format_date text in the same length-prefixed way (10 = size of
  // "2020-01-02").
  const std::vector<Case> cases = {
      {Value::unique_id(7), string("\x00\x00\x00\x00\x07\x00\x00\x00", 8)},
      {Value::int64(-2), string("\x01\x00\x00\x00\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12)},
      {Value::float64(1.0), string("\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\xF0\x3F", 12)},
      {Value::float64(-0.0), string("\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80", 12)},
      {Value::string("ab"), string("\x03\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00"
                                   "ab",
                                   14)},
      {Value::boolean(true), string("\x04\x00\x00\x00\x01", 5)},
      {Value::boolean(false), string("\x04\x00\x00\x00\x00", 5)},
      {Value::date(ymd(2020, 1, 2)), string("\x05\x00\x00\x00\x0A\x00\x00\x00\x00\x00\x00\x00"
                                            "2020-01-02",
                                            22)},
      {Value::null(), string("\x06\x00\x00\x00", 4)},
  };
  // After decoding, every byte must have been consumed, so nothing trails the value. Equality is
  // used to check the result, so this table holds no NaN.
  for (const auto& c : cases) {
    EXPECT_EQ(saved(c.v), c.bytes) << c.v.debug_text();
    util::SpanSource source(c.bytes);
    auto back = Value::deserialize(source);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_TRUE(*back == c.v) << c.v.debug_text();
    EXPECT_EQ(source.remaining(), 0u);
  }
}

TEST(SavedForm, RoundTripsKeepExactPayloads) {
  // Bytes are compared rather than values, because a NaN never equals itself. Signalling and
  // negative NaN payloads must survive, and 14 and 15 bytes straddle the inline limit.
  const std::vector<Value> values = {
      Value::float64(from_bits(0x7FF0000000000001ull)),  // signalling NaN payload
      Value::float64(from_bits(0xFFF8000000000123ull)),  // negative NaN with payload
      Value::float64(-0.0),
      Value::string(std::string(14, 'z')),
      Value::string(std::string(15, 'z')),
      Value::string(std::string(70000, 'z')),  // more than one read chunk
      Value::date(ymd(10000, 1, 1)),
      Value::date(ymd(-1, 12, 31)),
      Value::int64(INT64_MIN),
      Value::unique_id(UINT32_MAX),
  };
  for (const auto& v : values) {
    const std::string bytes = saved(v);
    util::SpanSource source(bytes);
    auto back = Value::deserialize(source);
    ASSERT_TRUE(back.ok()) << back.error().message;
    // The kind is checked separately so that an inline/heap mix-up or a wrong tag is reported on
    // its own.
    EXPECT_EQ(back->kind(), v.kind());
    EXPECT_EQ(saved(*back), bytes) << v.debug_text();
  }
}

TEST(SavedForm, DamagedInputErrors) {
  using std::string;
  const char* kEnd = "io error: failed to fill whole buffer";
  struct Case {
    string bytes;
    string error;
  };
  // Any early end of input reports the same io error, whether it comes in the index, a payload, a
  // length or the text bytes. A variant index of 7 or more, and a boolean byte other than 0 or 1,
  // get their own messages. A date's text is checked for UTF-8 first, with the "string is not
  // valid utf8" prefix; parse_date errors pass through without a prefix.
  const std::vector<Case> cases = {
      {string(""), kEnd},
      {string("\x06\x00\x00", 3), kEnd},
      {string("\x00\x00\x00\x00\x07\x00", 6), kEnd},
      {string("\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 11), kEnd},
      {string("\x02\x00\x00\x00", 4), kEnd},
      {string("\x03\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00"
              "abc",
              15),
       kEnd},
      {string("\x03\x00\x00\x00\x05\x00\x00", 7), kEnd},
      {string("\x04\x00\x00\x00", 4), kEnd},
      // A forged length far beyond the input fails without taking its memory.
      {string("\x03\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
              "abc",
              15),
       kEnd},
      {string("\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x40"
              "2020",
              16),
       kEnd},
      {string("\x07\x00\x00\x00", 4),
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {string("\xFF\xFF\xFF\xFF", 4),
       "invalid value: integer `4294967295`, expected variant index 0 <= i < 7"},
      {string("\x04\x00\x00\x00\x02", 5),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {string("\x04\x00\x00\x00\xFF", 5),
       "invalid u8 while decoding bool, expected 0 or 1, found 255"},
      {string("\x03\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00"
              "a\xFF",
              14),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
      {string("\x05\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00"
              "\xC3",
              13),
       "string is not valid utf8: incomplete utf-8 byte sequence from index 0"},
      {string("\x05\x00\x00\x00\x0A\x00\x00\x00\x00\x00\x00\x00"
              "2020-13-02",
              22),
       "input is out of range"},
      {string("\x05\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
              "abc",
              15),
       "input contains invalid characters"},
  };
  // Each damaged input must fail, with exactly the expected message.
  for (const auto& c : cases) {
    util::SpanSource source(c.bytes);
    auto r = Value::deserialize(source);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(SavedForm, SinkErrorIsHandedBack) {
  // A sink that accepts at most 6 bytes in all. The saved form of "abcdef" is 4 + 8 + 6 = 18
  // bytes, so some write must fail, and serialize must return that status unchanged.
  class FailingSink final : public util::ByteSink {
   public:
    // Refuses any write that would push the total past 6. Only accepted writes count, so a refused
    // write leaves the total where it was.
    util::Status write(const void*, size_t len) override {
      if (written_ + len > 6) return util::make_error("disk full");
      written_ += len;
      return util::Status::Ok();
    }

   private:
    size_t written_ = 0;
  };
  FailingSink sink;
  util::Status s = Value::string("abcdef").serialize(sink);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "disk full");
}

// read_text takes an 8-byte little-endian length and then the bytes. The second input has length 1
// and a lone continuation byte, which fails UTF-8 checking at index 0 with the "string is not
// valid utf8" prefix.
TEST(SavedForm, ReadTextSharedHelper) {
  std::string out;
  const std::string good_bytes(
      "\x02\x00\x00\x00\x00\x00\x00\x00"
      "hi",
      10);
  util::SpanSource ok(good_bytes);
  ASSERT_TRUE(read_text(ok, out).ok());
  EXPECT_EQ(out, "hi");
  const std::string bad_bytes(
      "\x01\x00\x00\x00\x00\x00\x00\x00"
      "\x80",
      9);
  util::SpanSource bad(bad_bytes);
  util::Status s = read_text(bad, out);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message,
            "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0");
}

}  // namespace
}  // namespace mavel::values
