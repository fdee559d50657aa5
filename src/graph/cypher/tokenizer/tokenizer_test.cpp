// Token tables: each input with the debug texts of its tokens, and the inputs that fail
// with their exact messages.

#include "graph/cypher/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mavel::cypher::tokenizer {
namespace {

// Flattens a tokenize result into one comparable string: the tokens' debug texts joined by single
// spaces, or the error message after "error: ". An empty token list gives "", so the empty-input
// rows compare against an empty string, never an error.
std::string dump(std::string_view text) {
  util::Result<std::vector<CypherToken>> r = tokenize_cypher(text);
  if (!r.ok()) return "error: " + r.error().message;
  std::string out;
  for (const CypherToken& t : *r) {
    if (!out.empty()) out += ' ';
    out += token_debug_text(t);
  }
  return out;
}

TEST(CypherTokenizer, TokenTable) {
  struct Case {
    const char* input;
    const char* tokens;
  };
  const Case cases[] = {
      {"", ""},
      {"   // only a comment", ""},
      {"MATCH (n:Person) WHERE n.age >= 30 RETURN n.name",
       "Match LParen Identifier(\"n\") Colon Identifier(\"Person\") RParen Where "
       "Identifier(\"n\") Dot Identifier(\"age\") GreaterThanEquals IntLit(30) Return "
       "Identifier(\"n\") Dot Identifier(\"name\")"},
      {"match Match MATCH", "Match Match Match"},
      {"starts with ends With contains", "StartsWith With EndsWith With Contains"},
      {"ascending DESCENDING asc desc", "Asc Desc Asc Desc"},
      {"orders Order_by `end` end",
       "Identifier(\"orders\") Identifier(\"Order_by\") "
       "Identifier(\"end\") End"},
      {"shortestPath count XOR CALL",
       "Identifier(\"shortestPath\") Identifier(\"count\") "
       "Identifier(\"XOR\") Identifier(\"CALL\")"},
      {"'it\\'s' \"a'b\" 'abc", "StringLit(\"it's\") StringLit(\"a'b\") StringLit(\"abc\")"},
      {"'a\\nb\\tc\\\\d\\ue\\\"'", "StringLit(\"a\\nb\\tc\\\\due\\\"\")"},
      {"'tail\\", "StringLit(\"tail\\\\\")"},
      {"`my var` `` `open", "Identifier(\"my var\") Identifier(\"\") Identifier(\"open\")"},
      {"9223372036854775807", "IntLit(9223372036854775807)"},
      {"n.5 .5 1.5 1.2.3",
       "Identifier(\"n\") FloatLit(0.5) FloatLit(0.5) FloatLit(1.5) "
       "FloatLit(1.2) FloatLit(0.3)"},
      {"1..5 5. 1e5 1abc",
       "IntLit(1) DotDot IntLit(5) IntLit(5) Dot IntLit(1) "
       "Identifier(\"e5\") IntLit(1) Identifier(\"abc\")"},
      {"-5 -> <- <-->",
       "Dash IntLit(5) Dash GreaterThan LessThan Dash LessThan Dash Dash "
       "GreaterThan"},
      {"<> != <= >= =~ == = < >",
       "NotEquals NotEquals LessThanEquals GreaterThanEquals "
       "RegexMatch Equals Equals Equals LessThan GreaterThan"},
      {"( ) [ ] { } : ; , * + | / .",
       "LParen RParen LBracket RBracket LBrace RBrace Colon "
       "Semicolon Comma Star Plus Pipe Slash Dot"},
      {"/* x */", "Slash Star Identifier(\"x\") Star Slash"},
      {"a // c\nb", "Identifier(\"a\") Identifier(\"b\")"},
      {"$min_age $1 $_", "Parameter(\"min_age\") Parameter(\"1\") Parameter(\"_\")"},
      {"x =~ 'a.*'", "Identifier(\"x\") RegexMatch StringLit(\"a.*\")"},
      {"'\xc3\xa9' x", "StringLit(\"\xc3\xa9\") Identifier(\"x\")"},
      {"2.0 100000000000000000000.0", "FloatLit(2.0) FloatLit(1e20)"},
      {"'\x01'", "StringLit(\"\\u{1}\")"},
      {"\t\r\n\f", ""},
  };
  // Streams the input with each failure, so the output names the row that broke.
  for (const Case& c : cases) EXPECT_EQ(dump(c.input), c.tokens) << c.input;
}

TEST(CypherTokenizer, EveryKeywordWordAndKindName) {
  const char* words =
      "MATCH OPTIONAL WHERE RETURN WITH ORDER BY AS AND OR NOT IN IS NULL LIMIT SKIP UNWIND "
      "UNION ALL DISTINCT CREATE SET DELETE DETACH MERGE REMOVE ON ASC DESC STARTS ENDS "
      "CONTAINS CASE WHEN THEN ELSE END TRUE FALSE EXISTS EXPLAIN";
  util::Result<std::vector<CypherToken>> r = tokenize_cypher(words);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 41u);
  // Casting the kind to size_t ties TokenKind's numbering to the word order above: the i-th word
  // must be the enumerator with value i, so reordering either one breaks this test.
  for (size_t i = 0; i < r->size(); ++i) EXPECT_EQ(static_cast<size_t>((*r)[i].kind), i);
  // Lower- and mixed-case spellings map to the same kinds.
  EXPECT_EQ(dump("explain Exists"), "Explain Exists");
}

TEST(CypherTokenizer, ErrorTable) {
  struct Case {
    const char* input;
    const char* message;
  };
  // For '$' the reported position is the one after the dollar sign (1 in "$", 3 in "a $ b"); for
  // '!' and the other unexpected characters it is the character's own position. Positions are
  // character counts, as the header states, so the '%' row's expected 4 counts the quoted text
  // before it by characters.
  const Case cases[] = {
      {"$", "Expected parameter name after '$' at position 1"},
      {"a $ b", "Expected parameter name after '$' at position 3"},
      {"a ! b", "Unexpected character '!' at position 2. Did you mean '!='?"},
      {"!", "Unexpected character '!' at position 0. Did you mean '!='?"},
      {"9223372036854775808", "Invalid integer: 9223372036854775808"},
      {"x = ~", "Unexpected character '~' at position 4"},
      {"\xc3\xa9", "Unexpected character '\xc3\xa9' at position 0"},
      {"'\xc3\xa9' %", "Unexpected character '%' at position 4"},
      {"a \\ b", "Unexpected character '\\' at position 2"},
      {"a\vb", "Unexpected character '\v' at position 1"},
      {"#", "Unexpected character '#' at position 0"},
      {"\xc2\xa0", "Unexpected character '\xc2\xa0' at position 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.input), std::string("error: ") + c.message);
}

TEST(CypherTokenizer, OverflowingFloatIsInfinity) {
  // A literal with 401 integer digits is beyond the double range, yet it tokenizes to an infinite
  // FloatLit and does not fail.
  std::string text = "1" + std::string(400, '0') + ".5";
  util::Result<std::vector<CypherToken>> r = tokenize_cypher(text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(token_debug_text((*r)[0]), "FloatLit(inf)");
  // A literal far below the smallest double also succeeds and reads as 0.0.
  std::string tiny = "0." + std::string(400, '0') + "1";
  r = tokenize_cypher(tiny);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(token_debug_text((*r)[0]), "FloatLit(0.0)");
}

TEST(CypherTokenizer, TokenEquality) {
  CypherToken a = CypherToken::of(TokenKind::Identifier);
  a.text = "x";
  CypherToken b = a;
  EXPECT_EQ(a, b);
  b.text = "y";
  // Equality compares the text as well as the kind, so two Identifiers with different names are
  // unequal.
  EXPECT_FALSE(a == b);
  EXPECT_EQ(CypherToken::of(TokenKind::Comma), CypherToken::of(TokenKind::Comma));
  // A null pointer prints as None, and a token is printed as its debug text wrapped in Some(...).
  EXPECT_EQ(optional_token_debug_text(nullptr), "None");
  EXPECT_EQ(optional_token_debug_text(&a), "Some(Identifier(\"x\"))");
}

}  // namespace
}  // namespace mavel::cypher::tokenizer
