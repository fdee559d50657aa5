#include "graph/cypher/executor/row_keys.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace mavel::cypher::executor {
namespace {

using values::Value;

// Values whose words must be equal exactly where the key equality holds: numbers equal across
// kinds, both zeros, NaNs of other bits, integers past the doubles' reach, the ends of Int64,
// the infinities, and texts at and past the length a cell holds.
std::vector<Value> sample_values() {
  const double other_nan = std::bit_cast<double>(uint64_t{0x7ff8000000000123});
  return {
      Value::int64(2),
      Value::float64(2.0),
      Value::unique_id(2),
      Value::int64(-2),
      Value::float64(2.5),
      Value::float64(0.0),
      Value::float64(-0.0),
      Value::int64(0),
      Value::unique_id(0),
      Value::float64(std::nan("")),
      Value::float64(other_nan),
      Value::float64(-std::nan("")),
      Value::int64((int64_t{1} << 53) + 1),
      Value::float64(9007199254740992.0),
      Value::int64(int64_t{1} << 53),
      Value::int64(std::numeric_limits<int64_t>::min()),
      Value::float64(-9223372036854775808.0),
      Value::float64(9223372036854775808.0),
      Value::int64(std::numeric_limits<int64_t>::max()),
      Value::float64(std::numeric_limits<double>::infinity()),
      Value::float64(-std::numeric_limits<double>::infinity()),
      Value::unique_id(std::numeric_limits<uint32_t>::max()),
      Value::int64(std::numeric_limits<uint32_t>::max()),
      Value::string("2"),
      Value::string(""),
      Value::string("abcdefgh"),
      Value::string("abcdefghi"),
      Value::string("abcdefghijklmn"),
      Value::string("abcdefghijklmX"),
  };
}

TEST(ValueWords, EqualExactlyWhereTheKeysAre) {
  const std::vector<Value> values = sample_values();
  for (const Value& a : values) {
    const std::optional<ValueWords> wa = value_words(a);
    ASSERT_TRUE(wa.has_value()) << a.debug_text();
    for (const Value& b : values) {
      const std::optional<ValueWords> wb = value_words(b);
      EXPECT_EQ(*wa == *wb, ValueKeyEq{}(a, b)) << a.debug_text() << " vs " << b.debug_text();
    }
  }
}

TEST(ValueWords, NoneForOtherValues) {
  EXPECT_FALSE(value_words(Value::string("a text longer than a cell")).has_value());
  EXPECT_FALSE(value_words(Value::null()).has_value());
  EXPECT_FALSE(value_words(Value::boolean(true)).has_value());
}

}  // namespace
}  // namespace mavel::cypher::executor
