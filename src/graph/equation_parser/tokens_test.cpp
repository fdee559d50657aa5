// The tokenizer: token kinds, number and word boundaries, aggregate words,
// and the characters that empty the token list.

#include "graph/equation_parser/tokens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace mavel::equation_parser {
namespace {

// A compact form of a token list: numbers by value, words and aggregates
// tagged, operators as written.
std::string show(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case TokenKind::Number:
        out += "N:" + std::string(t.text);
        break;
      case TokenKind::Identifier:
        out += "I:" + std::string(t.text);
        break;
      case TokenKind::Aggregate:
        out += std::string("A:") + aggregate_name(t.aggregate);
        break;
      default:
        out += std::string(t.text);
    }
  }
  return out;
}

struct LexCase {
  const char* text;
  const char* tokens;
};

TEST(Tokenize, Table) {
  const std::vector<LexCase> cases = {
      {"price * quantity - discount", "I:price * I:quantity - I:discount"},
      {"(a+b)/c", "( I:a + I:b ) / I:c"},
      {" \t\r\n1 ", "N:1"},
      {"5. .5 5.25", "N:5. N:.5 N:5.25"},
      {"1.2.3", "N:1.2 N:.3"},
      {".", ""},  // a lone point is no token, and no error
      {"a . b", "I:a I:b"},
      {"2x", "N:2 I:x"},
      {"x_1 + größe", "I:x_1 + I:größe"},
      {"_a1", "I:_a1"},
      {"a٣", "I:a٣"},  // other numeric characters continue a word
      {"SUM Mean average Std mIn MAX count", "A:sum A:avg A:avg A:std A:min A:max A:count"},
      {"summary counts", "I:summary I:counts"},
      {"a % b", ""},  // outside the language: nothing survives
      {"a, b", ""},
      {"a ^ 2", ""},
      {"a\fb", ""},
      {"élan", ""},  // a word must start with an ASCII letter or "_"
      {"1 + \xff", ""},
  };
  for (const LexCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show(tokenize(c.text)), c.tokens);
  }
}

TEST(Tokenize, NumbersReadAsDecimalFloats) {
  std::vector<Token> t = tokenize("0.1 1e 007 1" + std::string(400, '0'));
  ASSERT_EQ(t.size(), 5u);  // "1e" is the number 1 and the word e
  EXPECT_EQ(t[0].number, 0.1);
  EXPECT_EQ(t[1].number, 1.0);
  EXPECT_EQ(t[2].kind, TokenKind::Identifier);
  EXPECT_EQ(t[3].number, 7.0);
  EXPECT_TRUE(std::isinf(t[4].number));
}

TEST(AggregateFromString, WordsInAnyCase) {
  EXPECT_EQ(aggregate_from_string("AVERAGE"), AggregateType::Avg);
  EXPECT_EQ(aggregate_from_string("Count"), AggregateType::Count);
  EXPECT_EQ(aggregate_from_string("median"), std::nullopt);
  EXPECT_EQ(aggregate_from_string("sums"), std::nullopt);
  EXPECT_EQ(aggregate_from_string(""), std::nullopt);
}

}  // namespace
}  // namespace mavel::equation_parser
