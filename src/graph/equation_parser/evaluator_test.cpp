// The evaluator: the operator table by value kind, missing variables,
// division by zero, the aggregates and their warning, and trees too deep
// for recursion.

#include "graph/equation_parser/evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/equation_parser/parser.h"

namespace mavel::equation_parser {
namespace {

using values::Value;

Expr parse(const std::string& text) {
  // A parse failure is recorded and an empty Expr is returned, so the remaining cases still run.
  util::Result<Expr> e = Parser::parse_expression(text);
  EXPECT_TRUE(e.ok()) << text << ": " << (e.ok() ? "" : e.error().message);
  return e.ok() ? std::move(e).value() : Expr();
}

// The result's debug text, or "error: {message}".
std::string eval_one(const std::string& text, const Object& object) {
  // A fresh Evaluator per call keeps any stack or warnings from carrying over between cases.
  Evaluator ev;
  util::Result<Value> r = ev.evaluate_single(parse(text), object);
  return r.ok() ? r->debug_text() : "error: " + r.error().message;
}

struct EvalCase {
  const char* text;
  const char* result;
};

TEST(EvaluateSingle, OperatorTableByKind) {
  // Each entry covers a kind or edge value: zero, the Int64 maximum, the all-ones UniqueId, -0.0,
  // NaN, a text, a boolean and Null.
  const Object obj = {
      {"a", Value::int64(7)},
      {"b", Value::int64(2)},
      {"z", Value::int64(0)},
      {"u", Value::unique_id(5)},
      {"v", Value::unique_id(3)},
      {"big", Value::int64(std::numeric_limits<int64_t>::max())},
      {"umax", Value::unique_id(0xFFFFFFFFu)},
      {"f", Value::float64(1.5)},
      {"nz", Value::float64(-0.0)},
      {"nan", Value::float64(std::nan(""))},
      {"t", Value::string("a")},
      {"yes", Value::boolean(true)},
      {"n", Value::null()},
  };
  // "big + b - b" wraps out and back to the maximum. big + 1 turns Float64 because the literal is
  // a float. 3 - 5 on UniqueIds wraps to 2^32 - 2. (2^32 - 1) squared is 1 modulo 2^32. f / nz is
  // Null because -0.0 counts as zero.
  const std::vector<EvalCase> cases = {
      {"a / b", "Float64(3.5)"},
      {"a * b", "Int64(14)"},
      {"a + 1", "Float64(8.0)"},  // the literal is a float
      {"a - b", "Int64(5)"},
      {"big + b - b", "Int64(9223372036854775807)"},
      {"big + 1", "Float64(9.223372036854776e18)"},
      {"big + a", "Int64(-9223372036854775802)"},  // wraps
      {"u + u", "UniqueId(10)"},
      {"v - u", "UniqueId(4294967294)"},  // wraps modulo 2^32
      {"umax * umax", "UniqueId(1)"},
      {"u / v", "Float64(1.6666666666666667)"},
      {"u + 1", "error: Cannot add values: UniqueId(5) and Float64(1.0)"},
      {"u * a", "error: Cannot multiply values: UniqueId(5) and Int64(7)"},
      {"u / a", "error: Cannot divide values: UniqueId(5) and Int64(7)"},
      {"u / z", "Null"},
      {"a + f", "Float64(8.5)"},
      {"f / nz", "Null"},
      {"5 / 0", "Null"},
      {"5 / z", "Null"},
      {"t / 0", "Null"},
      {"t / u", "error: Cannot divide values: String(\"a\") and UniqueId(5)"},
      {"a / nan", "Float64(NaN)"},  // NaN is not zero
      // Missing variables and Null.
      {"m + 1", "Float64(1.0)"},
      {"1 - m", "Float64(1.0)"},
      {"m - 1", "Null"},
      {"m * 2", "Null"},
      {"1 / m", "Null"},
      {"m / 1", "Null"},
      {"m + n", "Null"},
      {"u + m", "UniqueId(5)"},
      {"m", "Null"},
      // Texts, booleans and dates.
      {"t + 1", "error: Cannot add values: String(\"a\") and Float64(1.0)"},
      {"t + t", "error: Cannot add values: String(\"a\") and String(\"a\")"},
      {"1 - yes", "error: Cannot subtract values: Float64(1.0) and Boolean(true)"},
      {"m + t", "error: Cannot add values: Null and String(\"a\")"},
      {"m - t", "Null"},
      {"t + m", "error: Cannot add values: String(\"a\") and Null"},
      {"t - m", "error: Cannot subtract values: String(\"a\") and Null"},
      {"t * m", "Null"},
      {"t", "String(\"a\")"},
      // The first error in evaluation order wins.
      {"(t + 1) * (u + 1)", "error: Cannot add values: String(\"a\") and Float64(1.0)"},
  };
  for (const EvalCase& c : cases) {
    // The trace names the failing input text in the failure message.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(eval_one(c.text, obj), c.result);
  }
}

TEST(EvaluateSingle, AggregateIsRefused) {
  // Even an empty object fails, because the aggregate node itself is refused before any lookup.
  EXPECT_EQ(eval_one("sum(a)", {}), "error: Nested aggregates not supported");
}

std::string eval_many(const std::string& text, const std::vector<Object>& objects,
                      std::vector<std::string>* warnings = nullptr) {
  std::vector<const Object*> ptrs;
  for (const Object& o : objects) ptrs.push_back(&o);
  Evaluator ev;
  util::Result<Value> r = ev.evaluate(parse(text), ptrs);
  // Warnings are collected from this evaluator after the call, so each call starts with none.
  if (warnings != nullptr) *warnings = ev.take_warnings();
  return r.ok() ? r->debug_text() : "error: " + r.error().message;
}

std::vector<Object> column(const std::vector<Value>& values) {
  std::vector<Object> out;
  // One object per value, each holding it under the name x.
  for (const Value& v : values) out.push_back(Object{{"x", v}});
  return out;
}

TEST(Evaluate, Aggregates) {
  const std::vector<Object> eight =
      column({Value::int64(2), Value::int64(4), Value::int64(4), Value::int64(4), Value::int64(5),
              Value::int64(5), Value::int64(7), Value::int64(9)});
  EXPECT_EQ(eval_many("std(x)", eight), "Float64(2.0)");  // population form
  EXPECT_EQ(eval_many("sum(x)", eight), "Float64(40.0)");
  EXPECT_EQ(eval_many("avg(x * 2)", eight), "Float64(10.0)");
  EXPECT_EQ(eval_many("min(x)", eight), "Float64(2.0)");
  EXPECT_EQ(eval_many("max(x)", eight), "Float64(9.0)");
  EXPECT_EQ(eval_many("count(x)", eight), "Float64(8.0)");

  // 1, Null and a text: only the number counts.
  const std::vector<Object> mixed = column({Value::int64(1), Value::null(), Value::string("s")});
  EXPECT_EQ(eval_many("sum(x)", mixed), "Float64(1.0)");
  EXPECT_EQ(eval_many("count(x)", mixed), "Float64(1.0)");
  // The only object lacks u, so u reads as Null and is skipped, leaving an empty sum of 0.0.
  EXPECT_EQ(eval_many("sum(u)", column({Value::unique_id(5)}) /* no u: Null */), "Float64(0.0)");
  std::vector<Object> ids = {Object{{"u", Value::unique_id(5)}},
                             Object{{"u", Value::unique_id(6)}}};
  // UniqueIds count as numbers in a fold: 5 + 6 gives 11.0.
  EXPECT_EQ(eval_many("sum(u)", ids), "Float64(11.0)");

  // Empty value lists.
  std::vector<std::string> warnings;
  // Null results are not errors, so no warning is issued and avg of nothing is Null.
  const std::vector<Object> nulls = column({Value::null(), Value::null()});
  EXPECT_EQ(eval_many("avg(x)", nulls, &warnings), "Null");
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(eval_many("std(x)", {}), "Null");
  EXPECT_EQ(eval_many("sum(x)", {}), "Float64(0.0)");
  EXPECT_EQ(eval_many("count(x)", {}), "Float64(0.0)");

  // NaN is passed over by min and max; only NaNs leave the start values.
  const std::vector<Object> nans = column({Value::float64(std::nan("")), Value::float64(3.0)});
  // The NaN is passed over and 3 is kept. A sum still adds it, which gives NaN.
  EXPECT_EQ(eval_many("min(x)", nans), "Float64(3.0)");
  EXPECT_EQ(eval_many("max(x)", column({Value::float64(std::nan(""))})), "Float64(-inf)");
  EXPECT_EQ(eval_many("sum(x)", nans), "Float64(NaN)");
}

TEST(Evaluate, WarningWhenEveryAttemptFails) {
  std::vector<std::string> warnings;
  const std::vector<Object> texts =
      column({Value::string("a"), Value::string("b\"q"), Value::string("c"), Value::string("d")});
  // Four attempts fail but only the first three messages are sampled. The quote inside "b\"q" is
  // escaped again inside the quoted message.
  EXPECT_EQ(eval_many("sum(x + 1)", texts, &warnings), "Float64(0.0)");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Warning: All evaluations failed. Sample errors: [\"Cannot add values: "
            "String(\\\"a\\\") and Float64(1.0)\", \"Cannot add values: String(\\\"b\\\\\\\"q\\\") "
            "and Float64(1.0)\", \"Cannot add values: String(\\\"c\\\") and Float64(1.0)\"]");
  // One success among failures: no warning.
  const std::vector<Object> mixed = column({Value::string("a"), Value::int64(1)});
  // One numeric result among failures is enough: sum is 1 + 1 = 2.0, and no warning is issued.
  EXPECT_EQ(eval_many("sum(x + 1)", mixed, &warnings), "Float64(2.0)");
  EXPECT_TRUE(warnings.empty());
}

TEST(Evaluate, PlainExpressionNeedsExactlyOneObject) {
  // One object is required for a plain expression, even when the objects list is empty.
  EXPECT_EQ(eval_many("x + 1", column({Value::int64(1)})), "Float64(2.0)");
  EXPECT_EQ(eval_many("x + 1", column({Value::int64(1), Value::int64(2)})),
            "error: Expected single object for non-aggregate expression");
  EXPECT_EQ(eval_many("x + 1", {}), "error: Expected single object for non-aggregate expression");
}

TEST(Evaluate, DeepTreesWithoutRecursion) {
  // 300000 subtractions of 1 from 1 give 1 - 300000 = -299999. The walk over these nodes uses the
  // value stack and no recursion.
  std::string text = "x";
  for (int i = 0; i < 300000; ++i) text += " - x";
  Evaluator ev;
  const Object obj = {{"x", Value::int64(1)}};
  util::Result<Value> r = ev.evaluate_single(parse(text), obj);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->debug_text(), "Int64(-299999)");
}

}  // namespace
}  // namespace mavel::equation_parser

namespace mavel::equation_parser {
namespace {

// Random texts over the language's alphabet parse or fail with a text, and
// whatever parses evaluates without crashing.
TEST(Evaluate, RandomExpressionsNeverCrash) {
  // Pieces include operators, parentheses, aggregate names, a lone dot and names both present and
  // absent in obj.
  static constexpr const char* kPieces[] = {"a", "b", "t", "u", "0",   "1.5", "(", ")",  "+",
                                            "-", "*", "/", " ", "sum", "std", ".", "x_1"};
  const Object obj = {{"a", Value::int64(3)},
                      {"b", Value::float64(-0.0)},
                      {"t", Value::string("s")},
                      {"u", Value::unique_id(7)}};
  // A fixed seed makes every round, and so any failing text, repeat on each run.
  uint64_t state = 7;
  auto next = [&state]() {
    // The state advances by a multiply-add, and its high bits pick the next piece.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>(state >> 33);
  };
  Evaluator ev;
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const size_t n = 1 + next() % 16;
    for (size_t i = 0; i < n; ++i) text += kPieces[next() % std::size(kPieces)];
    util::Result<Expr> e = Parser::parse_expression(text);
    if (!e.ok()) continue;
    const Object* one = &obj;
    // Aggregate texts also run here, over a group holding just this one object.
    util::Result<Value> r = ev.evaluate(*e, std::span<const Object* const>(&one, 1));
    if (!r.ok()) {
      // Any evaluation error must be an operator-table error, starting with "Cannot".
      EXPECT_EQ(r.error().message.rfind("Cannot ", 0), 0u) << text;
    }
  }
}

}  // namespace
}  // namespace mavel::equation_parser
