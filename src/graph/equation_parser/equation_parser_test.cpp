/*
 * Tests the parser and evaluator by comparing their results as text. parse_dump turns an input
 * into either a prefix dump or an "error: " message, so the tree and error cases can be listed as
 * plain string tables. MapObject supplies named values to evaluate_single and evaluate. The
 * deep-input test drives evaluate_resolved directly with a slot vector, and the aggregate test
 * captures standard output to check the warning line.
 */
#include "graph/equation_parser/equation_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace mavel::equation_parser {
namespace {

// Both outcomes become one string, so a single EXPECT_EQ covers a success and a failure alike.
std::string parse_dump(std::string_view text) {
  auto r = Parser::parse_expression(text);
  return r.ok() ? r->dump() : "error: " + r.error().message;
}

// These cases show left associativity ("a - b - c" groups as (a - b) - c) and that * and / bind
// tighter than + and -. "SUM" and "Mean" dump as sum and avg, and both mean and average become
// avg. Literals dump in short display form, so "5." shows as 5 and ".5" as 0.5.
TEST(EquationParser, TreeDumps) {
  const std::pair<const char*, const char*> cases[] = {
      {"price * quantity - discount", "(- (* price quantity) discount)"},
      {"a - b - c", "(- (- a b) c)"},
      {"a / b * c", "(* (/ a b) c)"},
      {"(a + b) * 2.5", "(* (+ a b) 2.5)"},
      {"SUM(price)", "(sum price)"},
      {"Mean(x + 1)", "(avg (+ x 1))"},
      {"average(x)", "(avg x)"},
      {"x_1 + größe", "(+ x_1 größe)"},
      {"5. + .5", "(+ 5 0.5)"},
      {"0 - a", "(- 0 a)"},
  };
  for (const auto& [text, dump] : cases) EXPECT_EQ(parse_dump(text), dump) << text;
}

// There is no unary minus, and an aggregate is accepted only as the whole expression, not inside a
// product or parentheses. "1.2.3" reads as 1.2 followed by .3, which dumps as 0.3.
TEST(EquationParser, ErrorTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"count", "Expected opening parenthesis after aggregate function"},
      {"sum()", "Unexpected token in factor"},
      {"sum(x", "Expected closing parenthesis after aggregate expression"},
      {"-a", "Unexpected token in factor"},
      {"a * -b", "Unexpected token in factor"},
      {"2 * sum(x)", "Unexpected token in factor"},
      {"(sum(x))", "Unexpected token in factor"},
      {"(a + b", "Expected closing parenthesis"},
      {"a % b", "Unexpected end of expression"},
      {"a, b", "Unexpected end of expression"},
      {"élan", "Unexpected end of expression"},
      {"", "Unexpected end of expression"},
      // Nothing after a complete expression is silently dropped.
      {"sum(x) + 1", "Unexpected token after expression: +"},
      {"a b", "Unexpected token after expression: b"},
      {"2x", "Unexpected token after expression: x"},
      {"a . b", "Unexpected token after expression: b"},
      {"1.2.3", "Unexpected token after expression: 0.3"},
      {"a)", "Unexpected token after expression: )"},
  };
  for (const auto& [text, error] : cases)
    EXPECT_EQ(parse_dump(text), std::string("error: ") + error) << text;
}

TEST(EquationParser, DeepAndLongInputNeverOverflowTheStack) {
  // A nesting depth of 100000 is refused with a message instead of exhausting the stack, while 999
  // levels still parse, so the limit lies between the two.
  const size_t n = 100000;
  EXPECT_EQ(parse_dump(std::string(n, '(') + "a" + std::string(n, ')')),
            "error: Expression nested too deeply");
  EXPECT_EQ(parse_dump(std::string(999, '(') + "a" + std::string(999, ')')), "a");
  // A long flat chain parses, evaluates and is destroyed without recursion.
  std::string chain = "a";
  for (size_t i = 0; i < n; ++i) chain += " + a";
  auto expr = Parser::parse_expression(chain);
  ASSERT_TRUE(expr.ok());
  // The only name, a, has index 0, so one slot feeds every a. Int64 plus Int64 stays Int64, so the
  // result is exactly 100001.
  Value one = Value::int64(1);
  std::vector<const Value*> slots = {&one};
  std::vector<Value> stack;
  auto v = Evaluator::evaluate_resolved(*expr, slots, stack);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, Value::int64(n + 1));
}

// An absent name yields nullptr, which the evaluator reads as Null. std::less<> lets find take a
// string_view without building a string.
struct MapObject : Object {
  std::map<std::string, Value, std::less<>> values;
  const Value* get(std::string_view name) const override {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
};

// Parse failures get the "parse: " prefix, while evaluation errors come back bare, so the two
// kinds stay distinguishable.
std::string eval(std::string_view text, const MapObject& o) {
  auto expr = Parser::parse_expression(text);
  if (!expr.ok()) return "parse: " + expr.error().message;
  auto v = Evaluator::evaluate_single(*expr, o);
  return v.ok() ? v->debug_text() : v.error().message;
}

// Literals are Float64, so a + 1 gives Float64(8.0). big + big wraps to -2. A UniqueId combines
// only with another UniqueId. A zero divisor gives Null before any kind check, as "t / 0" shows. A
// missing m reads as Null: 1 - m gives 1, but m - 1 and m * 2 give Null.
TEST(EquationEvaluator, ArithmeticRules) {
  MapObject o;
  o.values = {{"a", Value::int64(7)},     {"b", Value::int64(2)},
              {"u", Value::unique_id(5)}, {"t", Value::string("a")},
              {"z", Value::int64(0)},     {"big", Value::int64(INT64_MAX)},
              {"f", Value::float64(1.5)}, {"flag", Value::boolean(true)}};
  const std::pair<const char*, const char*> cases[] = {
      {"a / b", "Float64(3.5)"},
      {"a * b", "Int64(14)"},
      {"a + 1", "Float64(8.0)"},
      {"big + big", "Int64(-2)"},
      {"u + u", "UniqueId(10)"},
      {"u + 1", "Cannot add values: UniqueId(5) and Float64(1.0)"},
      {"u / b", "Cannot divide values: UniqueId(5) and Int64(2)"},
      {"u / z", "Null"},
      {"m + 1", "Float64(1.0)"},
      {"1 - m", "Float64(1.0)"},
      {"m - 1", "Null"},
      {"m * 2", "Null"},
      {"1 / m", "Null"},
      {"5 / 0", "Null"},
      {"5 / z", "Null"},
      {"t / 0", "Null"},
      {"t + 1", "Cannot add values: String(\"a\") and Float64(1.0)"},
      {"m + t", "Cannot add values: Null and String(\"a\")"},
      {"t - m", "Cannot subtract values: String(\"a\") and Null"},
      {"t * m", "Null"},
      {"m - t", "Null"},
      {"flag * f", "Cannot multiply values: Boolean(true) and Float64(1.5)"},
      {"sum(a)", "Nested aggregates not supported"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(eval(text, o), want) << text;
}

TEST(EquationEvaluator, Aggregates) {
  // Each value becomes the x of its own object, and the objects are evaluated as one group.
  auto agg = [](std::string_view text, std::vector<Value> xs) {
    std::vector<MapObject> objs(xs.size());
    std::vector<const Object*> ptrs;
    for (size_t i = 0; i < xs.size(); ++i) {
      objs[i].values["x"] = xs[i];
      ptrs.push_back(&objs[i]);
    }
    auto expr = Parser::parse_expression(text);
    EXPECT_TRUE(expr.ok());
    auto v = Evaluator::evaluate(*expr, ptrs);
    return v.ok() ? v->debug_text() : v.error().message;
  };
  std::vector<Value> std_case;
  // The values 2, 4, 4, 4, 5, 5, 7 and 9 have mean 5 and squared deviations summing to 32. 32 / 8
  // = 4, whose square root is 2, so the divisor is n and not n - 1.
  for (int v : {2, 4, 4, 4, 5, 5, 7, 9}) std_case.push_back(Value::int64(v));
  EXPECT_EQ(agg("std(x)", std_case), "Float64(2.0)");
  // Null and the text are skipped without error, so only the 1 is summed or counted.
  EXPECT_EQ(agg("sum(x)", {Value::int64(1), Value::null(), Value::string("s")}), "Float64(1.0)");
  EXPECT_EQ(agg("count(x)", {Value::int64(1), Value::null(), Value::string("s")}), "Float64(1.0)");
  EXPECT_EQ(agg("avg(x)", {Value::null(), Value::null()}), "Null");
  // UniqueId(3) counts as the number 3.0, so it beats 2.5.
  EXPECT_EQ(agg("max(x)", {Value::unique_id(3), Value::float64(2.5)}), "Float64(3.0)");
  EXPECT_EQ(agg("x", {Value::int64(1), Value::int64(2)}),
            "Expected single object for non-aggregate expression");
  // Every operand evaluation fails, so sum falls back to 0.0, and one warning line with the
  // escaped messages goes to stdout.
  testing::internal::CaptureStdout();
  EXPECT_EQ(agg("sum(x + 1)", {Value::string("a"), Value::string("b")}), "Float64(0.0)");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: All evaluations failed. Sample errors: [\"Cannot add values: "
            "String(\\\"a\\\") and Float64(1.0)\", \"Cannot add values: String(\\\"b\\\") and "
            "Float64(1.0)\"]\n");
}

}  // namespace
}  // namespace mavel::equation_parser
