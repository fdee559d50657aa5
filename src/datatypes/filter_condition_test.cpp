// Tests of property conditions: debug texts of every variant and copies.

#include "datatypes/filter_condition.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace mavel::values {
namespace {

// One case per constructor. Operands of any kind are printed, Null included. A quote in a string
// operand appears escaped, and Between accepts bounds of different kinds.
TEST(FilterConditionText, EveryVariant) {
  using FC = FilterCondition;
  struct Case {
    FilterCondition c;
    const char* text;
  };
  const std::vector<Case> cases = {
      {FC::equals(Value::int64(5)), "Equals(Int64(5))"},
      {FC::not_equals(Value::null()), "NotEquals(Null)"},
      {FC::greater_than(Value::unique_id(3)), "GreaterThan(UniqueId(3))"},
      {FC::greater_than_equals(Value::float64(2.5)), "GreaterThanEquals(Float64(2.5))"},
      {FC::less_than(Value::float64(1e16)), "LessThan(Float64(1e16))"},
      {FC::less_than_equals(Value::boolean(true)), "LessThanEquals(Boolean(true))"},
      {FC::in({Value::int64(1), Value::int64(2)}), "In([Int64(1), Int64(2)])"},
      {FC::in({}), "In([])"},
      {FC::in({Value::string("a"), Value::null()}), "In([String(\"a\"), Null])"},
      {FC::between(Value::int64(1), Value::int64(10)), "Between(Int64(1), Int64(10))"},
      {FC::between(Value::int64(1), Value::float64(9.5)), "Between(Int64(1), Float64(9.5))"},
      {FC::is_null(), "IsNull"},
      {FC::is_not_null(), "IsNotNull"},
      {FC::contains(Value::string("a\"b")), "Contains(String(\"a\\\"b\"))"},
      {FC::starts_with(Value::string("x")), "StartsWith(String(\"x\"))"},
      {FC::ends_with(Value::int64(7)), "EndsWith(Int64(7))"},
  };
  // Each case compares the whole text exactly.
  for (const auto& c : cases) EXPECT_EQ(c.c.debug_text(), c.text);
}

// Pins the positions of the first, seventh and last kinds, and checks which kinds count as
// single-operand.
TEST(FilterConditionKinds, DeclaredOrderAndOperandShape) {
  using K = FilterCondition::Kind;
  EXPECT_EQ(static_cast<int>(K::Equals), 0);
  EXPECT_EQ(static_cast<int>(K::In), 6);
  // EndsWith at 12 means the enum has 13 kinds.
  EXPECT_EQ(static_cast<int>(K::EndsWith), 12);
  EXPECT_TRUE(FilterCondition::is_unary(K::Contains));
  EXPECT_FALSE(FilterCondition::is_unary(K::Between));
  EXPECT_FALSE(FilterCondition::is_unary(K::IsNull));
  const auto b = FilterCondition::between(Value::int64(1), Value::int64(2));
  EXPECT_EQ(b.lower().as_int64(), 1);
  EXPECT_EQ(b.upper().as_int64(), 2);
  // unary accepts any single-operand kind directly and gives the same text as the named
  // constructor.
  EXPECT_EQ(FilterCondition::unary(K::LessThan, Value::int64(4)).debug_text(),
            "LessThan(Int64(4))");
}

// The list and texts (40 characters) are copied by value, so changing the original afterwards must
// leave the copy intact.
TEST(FilterConditionCopy, IsIndependentOfTheOriginal) {
  const std::string long_text(40, 'k');
  auto original = FilterCondition::in({Value::string(long_text), Value::int64(2)});
  FilterCondition copy = original;
  // The reassignment drops the original's list while the copy still holds its own.
  original = FilterCondition::is_null();  // drops the list and its texts
  ASSERT_EQ(copy.list().size(), 2u);
  EXPECT_EQ(copy.list()[0].as_string(), long_text);
  EXPECT_EQ(copy.debug_text(), "In([String(\"" + long_text + "\"), Int64(2)])");

  auto text = FilterCondition::contains(Value::string(long_text));
  FilterCondition text_copy = text;
  // Overwriting the source condition must not change the copy's operand.
  text = FilterCondition::contains(Value::string("other"));
  EXPECT_EQ(text_copy.operand().as_string(), long_text);
}

// Conditions are equal only when the kinds match and the operands are equal Values. Int64(1) and
// UniqueId(1) are different values, and a NaN operand makes a condition unequal even to itself.
TEST(FilterConditionEquality, UsesValueEquality) {
  EXPECT_EQ(FilterCondition::equals(Value::int64(1)), FilterCondition::equals(Value::int64(1)));
  EXPECT_NE(FilterCondition::equals(Value::int64(1)), FilterCondition::equals(Value::unique_id(1)));
  EXPECT_NE(FilterCondition::equals(Value::int64(1)), FilterCondition::not_equals(Value::int64(1)));
  const double nan_value = std::numeric_limits<double>::quiet_NaN();
  const auto nan = FilterCondition::equals(Value::float64(nan_value));
  EXPECT_NE(nan, nan);
}

TEST(ConditionMapType, HoldsConditionsByField) {
  ConditionMap map;
  map.emplace("age", FilterCondition::greater_than(Value::int64(30)));
  map.emplace("name", FilterCondition::is_not_null());
  // emplace does not replace an existing key, so "age" keeps its first condition.
  map.emplace("age", FilterCondition::is_null());  // first one stays
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("age").debug_text(), "GreaterThan(Int64(30))");
}

}  // namespace
}  // namespace mavel::values
