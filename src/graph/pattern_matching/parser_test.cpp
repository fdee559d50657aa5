/*
 * Exercises parse_pattern end to end with two tables: inputs that must parse, each paired with its
 * dump_pattern text, and inputs that must fail, each paired with the exact message from the
 * tokenizer or the parser. Further tests pin number tokenization, the way expect advances even on
 * a mismatch, and that megabyte inputs return instead of crashing. Others check that repeated-key
 * detection stays linear, using a comparison counter, and that invalid UTF-8 is quoted as a
 * replacement character.
 */
#include "graph/pattern_matching/parser.h"

#include <gtest/gtest.h>

#include <string>

namespace mavel::pattern_matching {
namespace {

// An input text paired with the dump_pattern output it must give.
struct ParseCase {
  const char* input;
  const char* dump;
};

// Inputs that parse, with the compact dump of what they give.
const ParseCase kParses[] = {
    {"(a)", "(a)"},
    {"()", "()"},
    {"(:Person)", "(:Person)"},
    {"(n:Person)", "(n:Person)"},
    {" \t\r\n( n : Person )\n", "(n:Person)"},
    {"({age: 30})", "( {age=Int64(30)})"},
    {"(n {})", "(n {})"},
    {"(a)-[]->(b)", "(a)-[]->(b)"},
    {"(a)<-[]-(b)", "(a)<-[]-(b)"},
    {"(a)-[]-(b)", "(a)-[]-(b)"},
    {"(a)-[e:KNOWS]->(b)<-[:X]-(c)", "(a)-[e:KNOWS]->(b)<-[:X]-(c)"},
    {"()-[*]->()", "()-[*1..10]->()"},
    {"()-[*3]->()", "()-[*3..3]->()"},
    {"()-[*2..]->()", "()-[*2..10]->()"},
    {"()-[*..4]->()", "()-[*1..4]->()"},
    {"()-[*2..4]->()", "()-[*2..4]->()"},
    {"()-[*0..0]->()", "()-[*0..0]->()"},
    {"()-[*5..2]->()", "()-[*5..2]->()"},
    {"()-[*1..50]->()", "()-[*1..50]->()"},
    {"()-[p:T*2 {since: 2020}]->()", "()-[p:T*2..2 {since=Int64(2020)}]->()"},
    {"()-[* {a: 1}]->()", "()-[*1..10 {a=Int64(1)}]->()"},
    {"(n {name: 'Bob', age: 30, score: 1.5, active: TRUE, id: $pid})",
     "(n {name=String(\"Bob\"), age=Int64(30), score=Float64(1.5), active=Boolean(true), "
     "id=$pid})"},
    {"(n {a: 1 b: 2,})", "(n {a=Int64(1), b=Int64(2)})"},
    {"(n {a: 1, a: 'x'})", "(n {a=String(\"x\")})"},
    {"(n {a: False})", "(n {a=Boolean(false)})"},
    {"(n {s: 'it\\'s'})", "(n {s=String(\"it's\")})"},
    {"(n {s: \"a\\nb\\tc\\\\d\\qe\"})", "(n {s=String(\"a\\nb\\tc\\\\dqe\")})"},
    {"(n {x: .5})", "(n {x=Float64(0.5)})"},
    {"(n {x: 5.})", "(n {x=Float64(5.0)})"},
    {"(n {x: 007})", "(n {x=Int64(7)})"},
    {"(n {x: 9223372036854775807})", "(n {x=Int64(9223372036854775807)})"},
    {"(n:_T1 {_k9: 'é'})", "(n:_T1 {_k9=String(\"é\")})"},
    // Names in any script, and any name between backquotes.
    {"(n:Café)", "(n:Café)"},
    {"(ü1:Straße {größe: 1})-[e·2:ß]->()", "(ü1:Straße {größe=Int64(1)})-[e·2:ß]->()"},
    {"(n:Cafe\u0301)", "(n:Cafe\u0301)"},
    {"(`a b`:`Tü` {`k k`: 1, `true`: 2})", "(a b:Tü {k k=Int64(1), true=Int64(2)})"},
    {"()-[`e`:`x``y`]->(`)-[:R]->(`)", "()-[e:x`y]->()-[:R]->()"},
    {"(:``)", "(:)"},
    {"(`true`)", "(true)"},
};

TEST(PatternParser, ParsesTable) {
  for (const ParseCase& c : kParses) {
    util::Result<Pattern> p = parse_pattern(c.input);
    // gtest builds the streamed message only when the assertion fails, so p.error() is read only
    // when p actually holds an error.
    ASSERT_TRUE(p.ok()) << c.input << ": " << p.error().message;
    // The input is streamed with the failure so a failing row can be found in the table.
    EXPECT_EQ(dump_pattern(*p), c.dump) << c.input;
  }
}

// An input text paired with the exact error message it must produce, compared as a whole string.
struct ErrorCase {
  const char* input;
  const char* error;
};

// "(a)-[]->" fails asking for '(' because the edge itself is complete, and "(a)-->(b)" fails at
// the second '-' because '[' must follow the first dash.
const ErrorCase kErrors[] = {
    {"", "Syntax error: expected '(', but reached end of pattern. Pattern may be incomplete."},
    {"   ", "Syntax error: expected '(', but reached end of pattern. Pattern may be incomplete."},
    {"(a)-", "Syntax error: expected '[', but reached end of pattern. Pattern may be incomplete."},
    {"(a)-[]->",
     "Syntax error: expected '(', but reached end of pattern. Pattern may be incomplete."},
    {"(a)-->(b)", "Syntax error: expected '[', but found '-'. Check your pattern syntax."},
    // Text left after the last node is an error that names it, never dropped.
    {"(a) (b)",
     "Syntax error: expected '-', '<' or the end of the pattern, but found '('. Check your "
     "pattern syntax."},
    {"(a)-[]->(b) xyz",
     "Syntax error: expected '-', '<' or the end of the pattern, but found Identifier(\"xyz\"). "
     "Check your pattern syntax."},
    {"(n:P) 42",
     "Syntax error: expected '-', '<' or the end of the pattern, but found IntLit(42). Check "
     "your pattern syntax."},
    {"(n) ]",
     "Syntax error: expected '-', '<' or the end of the pattern, but found ']'. Check your "
     "pattern syntax."},
    {"(a)<-[]->(b)",
     "Invalid edge pattern: cannot have both '<' and '>' arrows. Use -[]-> for outgoing, <-[]- "
     "for incoming, or -[]- for both directions."},
    {"()-[*..]->()", "Expected max hop count after '*..'. Example: *..3 means up to 3 hops"},
    {"()-[*..", "Expected max hop count after '*..'. Example: *..3 means up to 3 hops"},
    {"()-[{a: 1} *2]->()", "Syntax error: expected ']', but found '*'. Check your pattern syntax."},
    {"(true)", "Syntax error: expected ')', but found 'boolean'. Check your pattern syntax."},
    {"(False)", "Syntax error: expected ')', but found 'boolean'. Check your pattern syntax."},
    {"(n:Person:Admin)", "Syntax error: expected ')', but found ':'. Check your pattern syntax."},
    {"(:'Person')", "Expected node type name after ':'. Example: (:Person) or (n:Person)"},
    {"(n:", "Expected node type name after ':'. Example: (:Person) or (n:Person)"},
    {"()-[:]->()",
     "Expected connection/edge type after ':'. Example: -[:KNOWS]-> or -[e:WORKS_AT]->"},
    {"()-[e:", "Expected connection/edge type after ':'. Example: -[:KNOWS]-> or -[e:WORKS_AT]->"},
    {"(n {x: -1})", "Expected value, got Dash"},
    {"(n {x: null})", "Expected value, got Identifier(\"null\")"},
    {"(n {x: (})", "Expected value, got LParen"},
    {"(n {x: ..})", "Expected value, got DotDot"},
    {"(n {x:", "Expected value, got end of input"},
    {"(n {x})", "Syntax error: expected ':', but found '}'. Check your pattern syntax."},
    {"(n {1: 2})",
     "Expected property key or '}' to close properties block. Example: {name: 'Alice'}"},
    {"(n {a: 1",
     "Expected property key or '}' to close properties block. Example: {name: 'Alice'}"},
    {"(n {s: 'abc",
     "Expected property key or '}' to close properties block. Example: {name: 'Alice'}"},
    {"(n)-[]->(m",
     "Syntax error: expected ')', but reached end of pattern. Pattern may be incomplete."},
    {"(n {x: 1.5.2})",
     "Expected property key or '}' to close properties block. Example: {name: 'Alice'}"},
    {"(n {x: $})", "Expected parameter name after '$'"},
    {"(n {x: $", "Expected parameter name after '$'"},
    {"(n.x)", "Unexpected single '.', expected '..' or a digit"},
    {"(n).", "Unexpected single '.', expected '..' or a digit"},
    {"99999999999999999999", "Invalid integer: 99999999999999999999"},
    {"(n {name = 'x'})",
     "Unexpected character '=' in pattern. Valid pattern syntax: (node)-[:EDGE]->(node). Use () "
     "for nodes, [] for edges, : for types, {} for properties."},
    {"(n:×)",
     "Unexpected character '×' in pattern. Valid pattern syntax: (node)-[:EDGE]->(node). Use () "
     "for nodes, [] for edges, : for types, {} for properties."},
    {"(n:a\u00A0b)",
     "Unexpected character '\u00A0' in pattern. Valid pattern syntax: (node)-[:EDGE]->(node). "
     "Use () for nodes, [] for edges, : for types, {} for properties."},
    {"(:`T)", "Syntax error: expected ')', but reached end of pattern. Pattern may be incomplete."},
    {"(a)|(b)",
     "Unexpected character '|' in pattern. Valid pattern syntax: (node)-[:EDGE]->(node). Use () "
     "for nodes, [] for edges, : for types, {} for properties."},
};

TEST(PatternParser, ErrorTable) {
  for (const ErrorCase& c : kErrors) {
    util::Result<Pattern> p = parse_pattern(c.input);
    // The dump of *p is built only when the assertion fails, that is, when p is unexpectedly ok.
    ASSERT_FALSE(p.ok()) << c.input << " parsed as " << dump_pattern(*p);
    EXPECT_EQ(p.error().message, c.error) << c.input;
  }
}

TEST(PatternParser, NumberTokens) {
  // "1..3" is a range, "1.5.2" two decimals, a float point needs no digits after it.
  auto tokens = tokenize("1..3 1.5.2 5. .25");
  ASSERT_TRUE(tokens.ok());
  std::string dumped;
  for (const Token& t : *tokens) dumped += token_debug_text(t) + " ";
  // "1.5.2" splits into 1.5 and a second float ".2", giving FloatLit(0.2). "5." gives
  // FloatLit(5.0), while "1..3" keeps DotDot as its own token between two integers.
  EXPECT_EQ(dumped,
            "IntLit(1) DotDot IntLit(3) FloatLit(1.5) FloatLit(0.2) FloatLit(5.0) FloatLit(0.25) ");
}

TEST(PatternParser, ExpectAdvancesOnMismatch) {
  auto tokens = tokenize(") (");
  ASSERT_TRUE(tokens.ok());
  Parser parser(std::move(tokens).value());
  // The first call sees ')' and fails but still consumes it, so the second call finds '(' and
  // succeeds.
  EXPECT_FALSE(parser.expect(TokenKind::LParen).ok());
  EXPECT_TRUE(parser.expect(TokenKind::LParen).ok());
}

TEST(PatternParser, HugeInputsReturn) {
  // Long chains and long junk give a pattern or an error, never a crash.
  std::string chain = "(a)";
  while (chain.size() < 1000000) chain += "-[:T]->(b)";
  util::Result<Pattern> p = parse_pattern(chain);
  ASSERT_TRUE(p.ok());
  // Alternating node, edge, node means a valid chain always has an odd element count; each
  // "-[:T]->(b)" adds two elements.
  EXPECT_EQ(p->elements.size() % 2, 1u);
  EXPECT_GT(p->elements.size(), 100000u);

  // After the first '(' the next token is another '(', which is neither a name, ':' nor '{'.
  // expect(RParen) therefore fails on the second token.
  EXPECT_FALSE(parse_pattern(std::string(1000000, '(')).ok());
  EXPECT_TRUE(parse_pattern("(n {s: '" + std::string(1000000, 'x') + "'})").ok());
  EXPECT_FALSE(parse_pattern(std::string(1000000, '.')).ok());
  // Twenty or more nines exceed the int64 range. Only the first 17 characters, "Invalid integer:
  // ", are compared, because the rest repeats the million digits.
  EXPECT_EQ(parse_pattern(std::string(1000000, '9')).error().message.substr(0, 17),
            "Invalid integer: ");
}

TEST(PatternParser, LongPropertyMapsParseInLinearWork) {
  // The repeated-key check compares a bounded number of keys per key at
  // both sizes; the last value of a repeated key wins.
  for (int n : {2000, 8000}) {
    std::string text = "(n {";
    for (int i = 0; i < n; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
    // k7 appears a second time at the end, so its value must be replaced without adding an entry.
    text += "k7: 'again'})";
    const uint64_t before = PropertyMatchers::key_comparisons_for_testing();
    util::Result<Pattern> p = parse_pattern(text);
    ASSERT_TRUE(p.ok());
    // The budget is 4 comparisons per key at both sizes. A pairwise scan over 2000 keys would need
    // about two million comparisons and break it.
    EXPECT_LT(PropertyMatchers::key_comparisons_for_testing() - before, uint64_t(4) * n) << n;
    const PropertyMatchers& props = *std::get<NodePattern>(p->elements[0]).properties;
    ASSERT_EQ(props.size(), size_t(n));
    EXPECT_EQ(props.find("k7")->value, Value::string("again"));
    EXPECT_EQ(props.find(std::string("k") + std::to_string(n - 1))->value, Value::int64(n - 1));
    // No key "k-1" is ever written, so the lookup must return nullptr instead of a near match.
    EXPECT_EQ(props.find("k-1"), nullptr);
  }
}

TEST(PatternParser, InvalidUtf8IsQuotedAsReplacement) {
  util::Result<Pattern> p = parse_pattern("(n\xff)");
  ASSERT_FALSE(p.ok());
  // The three bytes are the UTF-8 form of the replacement character. With the 22 characters of
  // "Unexpected character '" and the closing quote, the prefix is exactly 26 bytes.
  EXPECT_EQ(p.error().message.substr(0, 26), "Unexpected character '\xEF\xBF\xBD'");
}

}  // namespace
}  // namespace mavel::pattern_matching
