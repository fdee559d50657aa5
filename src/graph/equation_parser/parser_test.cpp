// The parser: tree dumps of accepted texts, the error of each refused one,
// the nesting cap and long flat chains.

#include "graph/equation_parser/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mavel::equation_parser {
namespace {

// One accepted text and its expected prefix-form dump.
struct ParseCase {
  const char* text;
  const char* dump;
};

// Checks precedence, left associativity, redundant parentheses, aggregate synonyms ("Mean" dumps
// as avg) and non-ASCII word characters.
TEST(ParseExpression, Trees) {
  const std::vector<ParseCase> cases = {
      {"price * quantity - discount", "(- (* price quantity) discount)"},
      {"a - b - c", "(- (- a b) c)"},
      {"a / b * c", "(* (/ a b) c)"},
      {"a + b * c", "(+ a (* b c))"},
      {"(a + b) * c", "(* (+ a b) c)"},
      {"((a))", "a"},
      {"0 - a", "(- 0 a)"},
      {"2.5", "2.5"},
      {"SUM(price)", "(sum price)"},
      {"Mean(price)", "(avg price)"},
      {"average(a * (b + 1))", "(avg (* a (+ b 1)))"},
      {"count(x)", "(count x)"},
      {"x_1 + größe", "(+ x_1 größe)"},
  };
  // SCOPED_TRACE names the failing text; ASSERT ends the case before a failed result is
  // dereferenced.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    util::Result<Expr> e = Parser::parse_expression(c.text);
    ASSERT_TRUE(e.ok()) << e.error().message;
    EXPECT_EQ(e->dump(), c.dump);
  }
}

// A refused text and the exact message expected for it.
struct ErrorCase {
  std::string text;
  const char* message;
};

// Texts that the tokenizer empties ("a % b", "élan") fail as an end of expression. A lone "."
// vanishes, so "a . b" reads as two adjacent words, and "1.2.3" splits into 1.2 and .3.
TEST(ParseExpression, Errors) {
  const std::vector<ErrorCase> cases = {
      {"", "Unexpected end of expression"},
      {"a +", "Unexpected end of expression"},
      {"a % b", "Unexpected end of expression"},
      {"a, b", "Unexpected end of expression"},
      {"élan", "Unexpected end of expression"},
      {"(a + b", "Expected closing parenthesis"},
      {"-a", "Unexpected token in factor"},
      {"a * -b", "Unexpected token in factor"},
      {"2 * sum(x)", "Unexpected token in factor"},
      {"(sum(x))", "Unexpected token in factor"},
      {")", "Unexpected token in factor"},
      {"sum()", "Unexpected token in factor"},
      {"count", "Expected opening parenthesis after aggregate function"},
      {"max x", "Expected opening parenthesis after aggregate function"},
      {"sum(x", "Expected closing parenthesis after aggregate expression"},
      {"sum(x + 1", "Expected closing parenthesis after aggregate expression"},
      // Tokens after a complete expression.
      {"sum(x) + 1", "Unexpected token after expression: +"},
      {"sum(x) * 2", "Unexpected token after expression: *"},
      {"a b", "Unexpected token after expression: b"},
      {"2x", "Unexpected token after expression: x"},
      {"a . b", "Unexpected token after expression: b"},
      {"1.2.3", "Unexpected token after expression: .3"},
      {"(a))", "Unexpected token after expression: )"},
      {"a count", "Unexpected token after expression: count"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    util::Result<Expr> e = Parser::parse_expression(c.text);
    // If a text is wrongly accepted, the streamed dump shows the tree that was built.
    ASSERT_FALSE(e.ok()) << e->dump();
    EXPECT_EQ(e.error().message, c.message);
  }
}

// Puts depth opening parentheses before "a" and the same number of closing ones after it.
std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '(') + "a" +
         std::string(static_cast<size_t>(depth), ')');
}

// Exactly kMaxNesting levels pass and one more fails. 100000 levels fail with the same message,
// because descent stops at the cap.
TEST(ParseExpression, NestingIsCapped) {
  util::Result<Expr> deepest = Parser::parse_expression(nested(kMaxNesting));
  ASSERT_TRUE(deepest.ok());
  EXPECT_EQ(deepest->dump(), "a");
  // The parenthesis check runs before any recursion, so 100000 levels fail at the cap with the
  // same message.
  for (int depth : {kMaxNesting + 1, 100000}) {
    util::Result<Expr> e = Parser::parse_expression(nested(depth));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message, "Expression nested too deeply");
  }
  // Inside an aggregate the parentheses count the same.
  EXPECT_FALSE(Parser::parse_expression("sum(" + nested(kMaxNesting + 1) + ")").ok());
}

// 200001 operands joined by 200000 additions are read by the loop in parse_expr.
TEST(ParseExpression, LongFlatChainsNeedNoRecursion) {
  std::string text = "a";
  for (int i = 0; i < 200000; ++i) text += " + a";
  util::Result<Expr> e = Parser::parse_expression(text);
  ASSERT_TRUE(e.ok());
  // 200001 variable nodes plus 200000 Add nodes.
  EXPECT_EQ(e->nodes().size(), 400001u);
  // All operands share one name entry.
  EXPECT_EQ(e->variable_names(), std::vector<std::string>{"a"});
}

// collect_variables follows node order and keeps repeats, while extract_variables sorts bytewise
// and drops repeats, which puts "B" first.
TEST(ExprVariables, CollectKeepsOrderAndRepeatsExtractSortsAndDedups) {
  util::Result<Expr> e = Parser::parse_expression("sum((b + a) * (b - c_1) / B)");
  ASSERT_TRUE(e.ok());
  std::vector<std::string> all;
  e->collect_variables(all);
  EXPECT_EQ(all, (std::vector<std::string>{"b", "a", "b", "c_1", "B"}));
  EXPECT_EQ(e->extract_variables(), (std::vector<std::string>{"B", "a", "b", "c_1"}));
}

}  // namespace
}  // namespace mavel::equation_parser
