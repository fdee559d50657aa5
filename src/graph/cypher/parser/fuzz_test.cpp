// Grammar fuzzing: random token sequences and random mutations of valid queries must never
// crash, and must give either a tree (which then plans, explains, copies and dumps) or one
// of the documented error texts.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "graph/cypher/mod/explain.h"
#include "graph/cypher/parser/parser.h"
#include "graph/cypher/parser/test_dump.h"
#include "graph/cypher/parser/test_stack.h"
#include "graph/cypher/planner/planner.h"

namespace mavel::cypher::parser {
namespace {

// Every message the front end may give; "{}" stands for any text.
const char* const kTemplates[] = {
    // tokenizer
    "Unexpected character '{}' at position {}",
    "Unexpected character '!' at position {}. Did you mean '!='?",
    "Expected parameter name after '$' at position {}",
    "Invalid integer: {}",
    "Invalid float: {}",
    // parser
    "Empty query",
    "Unexpected token at start of clause: {}",
    "Expected MATCH after OPTIONAL",
    "Expected alias after UNWIND ... AS",
    "Expected alias name after AS",
    "Expected a pattern in MATCH clause",
    "Unexpected token in MATCH pattern: {}",
    "Pattern parse error: {}",
    "Expected {}, found {}",
    "Expected {}, but reached end of query",
    "Unexpected end of query in expression",
    "Unexpected token in expression: {}",
    "Expected property name after '.'",
    "CASE expression requires at least one WHEN clause",
    "Expected variable name in list comprehension",
    "Pattern predicates in WHERE not yet supported",
    "Expected '{' or '(' after EXISTS",
    "EXISTS(...) requires a pattern in parentheses, e.g. EXISTS((n)-[:REL]->())",
    "Expected a pattern inside EXISTS { }",
    "Unexpected token in EXISTS pattern: {}",
    "Pattern parse error in EXISTS: {}",
    "CREATE requires a relationship type (e.g. [:KNOWS])",
    "Expected relationship type after ':'",
    "Cannot have both < and > in CREATE edge pattern",
    "CREATE edges must have a direction (-> or <-)",
    "Expected label name after ':'",
    "Expected property key, got {}",
    "Expected variable name in SET, got {}",
    "Expected property name after '.', got {}",
    "Expected label name after ':', got {}",
    "Expected '.' or ':' after variable name in SET",
    "Expected variable name in DELETE, got {}",
    "Expected variable name in REMOVE, got {}",
    "Expected property name after '.' in REMOVE, got {}",
    "Expected label name after ':' in REMOVE, got {}",
    "Expected '.' or ':' after variable name in REMOVE",
    "Expected CREATE or MATCH after ON in MERGE, got {}",
    "Query nested too deeply",
    // the pattern language (EXISTS((...)) passes them through unchanged)
    "Syntax error: expected '{}', but found '{}'. Check your pattern syntax.",
    "Syntax error: expected '{}', but reached end of pattern. Pattern may be incomplete.",
    "Syntax error: expected '-', '<' or the end of the pattern, but found {}. Check your pattern "
    "syntax.",
    "Expected node type name after ':'. Example: (:Person) or (n:Person)",
    "Expected connection/edge type after ':'. Example: -[:KNOWS]-> or -[e:WORKS_AT]->",
    "Expected max hop count after '*..'. Example: *..3 means up to 3 hops",
    "Invalid edge pattern: cannot have both '<' and '>' arrows. Use -[]-> for outgoing, <-[]- "
    "for incoming, or -[]- for both directions.",
    "Expected property key or '}' to close properties block. Example: {name: 'Alice'}",
    "Expected value, got end of input",
    "Expected value, got {}",
    "Unexpected character '{}' in pattern. Valid pattern syntax: (node)-[:EDGE]->(node). Use "
    "() for nodes, [] for edges, : for types, {} for properties.",
    "Unexpected single '.', expected '..' or a digit",
    "Expected parameter name after '$'",
};

// True when `text` is the template with each "{}" replaced by some text (the last template
// above holds a literal "{}" too, which any text also matches).
bool matches_template(std::string_view text, std::string_view tmpl) {
  // Splits the template at each "{}" into literal pieces. For example, "Expected {}, found {}"
  // gives "Expected ", ", found " and "", and "Expected ')', found ']'" matches: the prefix fits,
  // ", found " is found at 12 so pos becomes 20, and the empty last piece fits the 23-character
  // text.
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t hole = tmpl.find("{}", start);
    if (hole == std::string_view::npos) break;
    pieces.push_back(tmpl.substr(start, hole - start));
    start = hole + 2;
  }
  pieces.push_back(tmpl.substr(start));
  // With no hole the template has one piece and must equal the text exactly.
  if (pieces.size() == 1) return text == tmpl;
  // The first piece must sit at the very start, because each template is anchored there.
  if (text.substr(0, pieces.front().size()) != pieces.front()) return false;
  size_t pos = pieces.front().size();
  // Middle pieces are searched left to right from the end of the previous match, taking the
  // earliest hit, so each hole may absorb any text, even empty text.
  for (size_t i = 1; i + 1 < pieces.size(); ++i) {
    size_t at = text.find(pieces[i], pos);
    if (at == std::string_view::npos) return false;
    pos = at + pieces[i].size();
  }
  std::string_view last = pieces.back();
  // The size check keeps the last piece from overlapping text already matched by the middle
  // pieces, and the substr comparison anchors it at the end.
  return text.size() >= pos + last.size() && text.substr(text.size() - last.size()) == last;
}

// Accepts a message if any entry of kTemplates matches it, so a new front-end message must be
// added there or every fuzz test that reaches it fails.
bool documented(const std::string& message) {
  for (const char* t : kTemplates) {
    if (matches_template(message, t)) return true;
  }
  return false;
}

// Parses; on success runs every later stage over the tree.
void exercise(const std::string& text) {
  // A failed parse ends the run after its message is checked. Only a successful tree goes on to
  // planning, explaining and dumping.
  util::Result<ast::CypherQuery> q = parse_cypher(text);
  if (!q.ok()) {
    EXPECT_TRUE(documented(q.error().message)) << text << "\n  -> " << q.error().message;
    return;
  }
  // Planning and explaining run on this copy, and both the copy and the parsed tree *q are dumped
  // afterwards, so the copied tree and the original are each walked.
  ast::CypherQuery copy = *q;
  planner::Params params;
  // Binds "p" to 1 so queries that use "$p" from the vocabulary and corpus have a value while they
  // are optimized.
  params["p"] = values::Value::int64(1);
  planner::optimize(copy, nullptr, params);
  EXPECT_FALSE(generate_explain_plan(copy).empty());
  EXPECT_FALSE(testing::dump_query(copy).empty());
  EXPECT_FALSE(testing::dump_query(*q).empty());
}

// Random tokens are drawn from this list. It mixes keywords, punctuation, identifiers, literals,
// multi-character operators and characters outside the grammar ("!", "%", "é"). "=" appears twice,
// so it is drawn twice as often as any other entry.
const char* const kVocabulary[] = {
    "MATCH",
    "OPTIONAL",
    "WHERE",
    "RETURN",
    "WITH",
    "ORDER",
    "BY",
    "AS",
    "AND",
    "OR",
    "NOT",
    "IN",
    "IS",
    "NULL",
    "LIMIT",
    "SKIP",
    "UNWIND",
    "UNION",
    "ALL",
    "DISTINCT",
    "CREATE",
    "SET",
    "DELETE",
    "DETACH",
    "MERGE",
    "REMOVE",
    "ON",
    "ASC",
    "DESC",
    "STARTS",
    "ENDS",
    "CONTAINS",
    "CASE",
    "WHEN",
    "THEN",
    "ELSE",
    "END",
    "TRUE",
    "FALSE",
    "EXISTS",
    "EXPLAIN",
    "$p",
    "(",
    ")",
    "[",
    "]",
    "{",
    "}",
    ":",
    ",",
    ".",
    ";",
    "-",
    ">",
    "<",
    "*",
    "..",
    "=",
    "<>",
    "<=",
    ">=",
    "=~",
    "+",
    "/",
    "|",
    "n",
    "m",
    "x",
    "Person",
    "count",
    "shortestPath",
    "`a b`",
    "'s'",
    "\"t\"",
    "1",
    "2.5",
    "0",
    "p",
    "=",
    "->",
    "<-",
    "-[",
    "]->",
    "!",
    "%",
    "é",
};

// Every entry must parse as it stands, which the mutation test asserts before it mutates them, so
// each mutation starts from valid text.
const char* const kCorpus[] = {
    "MATCH (n:Person {name: 'A'})-[r:KNOWS*1..3]->(m) WHERE n.age > 30 AND m.x = $p "
    "RETURN n.name AS name, count(m) ORDER BY name DESC SKIP 1 LIMIT 10",
    "MATCH p = shortestPath((a)-[:R*..4]->(b)) RETURN p, length(p)",
    "OPTIONAL MATCH (a)<-[e]-(b) WITH a, count(b) AS c WHERE c > 1 RETURN DISTINCT a",
    "UNWIND [1, 2, 3] AS x RETURN x * 2 - 1 UNION ALL RETURN [y IN [1] WHERE y > 0 | y]",
    "MATCH (n) WHERE EXISTS { (n)-[:K]->(m), (m)-[:L]->() } OR EXISTS((n)-[:Q]->()) RETURN n",
    "RETURN CASE n.x WHEN 1 THEN 'a' ELSE 'b' END, CASE WHEN a IS NULL THEN x[0] END",
    "CREATE (a:Person {name: 'A', age: 1 + 2})-[:KNOWS {since: $p}]->(b), (c)",
    "MATCH (n) SET n.age = n.age + 1, n:Admin REMOVE n.tmp, n:Temp DETACH DELETE n",
    "MERGE (n:Person {name: 'A'}) ON CREATE SET n.x = 1 ON MATCH SET n.y = 2",
    "MATCH (n) WHERE n.name STARTS WITH 'A' AND n.x IN [1, 2] AND NOT n.y =~ 'z.*' RETURN n",
};

TEST(CypherFuzz, RandomTokenSequences) {
  // A fixed seed draws the same 20000 sequences on every run, so any failure repeats.
  std::mt19937 rng(20251214);
  constexpr size_t kVocab = sizeof(kVocabulary) / sizeof(kVocabulary[0]);
  for (int iter = 0; iter < 20000; ++iter) {
    // Length runs from 0 to 23 tokens. A length of 0 gives the empty string, which must yield a
    // documented message such as "Empty query".
    size_t len = rng() % 24;
    std::string text;
    for (size_t i = 0; i < len; ++i) {
      // One join in four gets no space, so neighbouring tokens fuse. For example, "n" "." "x" can
      // become "n.x", and "MATCH" "n" can become "MATCHn".
      if (i > 0 && rng() % 4 != 0) text += ' ';
      text += kVocabulary[rng() % kVocab];
    }
    exercise(text);
  }
}

TEST(CypherFuzz, MutationsOfValidQueries) {
  // Guards the premise of the test: a corpus query that no longer parses stops it here instead of
  // showing up as mutation noise.
  for (const char* q : kCorpus) {
    util::Result<ast::CypherQuery> parsed = parse_cypher(q);
    ASSERT_TRUE(parsed.ok()) << q << ": " << parsed.error().message;
  }
  std::mt19937 rng(17);
  // The insert alphabet includes quotes, a backtick, a backslash and a newline, so edits can open
  // strings, quoted names and escapes that are never closed.
  const std::string inserts = "()[]{}:,.-<>*=+/|$'\"`!; aZ09_\\\n";
  for (int iter = 0; iter < 30000; ++iter) {
    std::string text = kCorpus[rng() % (sizeof(kCorpus) / sizeof(kCorpus[0]))];
    // Each query gets 1 to 4 edits.
    int edits = 1 + static_cast<int>(rng() % 4);
    // The loop stops once the text is empty, because every case below takes a value modulo
    // text.size().
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = rng() % text.size();
      switch (rng() % 5) {
        case 0:
          // Deletes 1 to 3 characters. std::string::erase clamps a count that runs past the end.
          text.erase(at, 1 + rng() % 3);
          break;
        case 1:
          text.insert(at, 1, inserts[rng() % inserts.size()]);
          break;
        case 2: {
          size_t from = rng() % text.size();
          // Duplicates up to 8 characters taken from a random position. substr clamps near the
          // end, and the copy is made before the insert.
          text.insert(at, text.substr(from, 1 + rng() % 8));
          break;
        }
        case 3:
          // Because at is below size(), this always shortens the text. An at of 0 empties it and
          // ends the edit loop.
          text.resize(at);
          break;
        default:
          // Both indices are random, so they can coincide and leave the text unchanged.
          std::swap(text[at], text[rng() % text.size()]);
          break;
      }
    }
    exercise(text);
  }
}

// Declared ahead so the test below can hand the body to testing::run_on_large_stack.
void DeepRandomNestingBody();

TEST(CypherFuzz, DeepRandomNesting) {
  // The body runs through testing::run_on_large_stack. Each input nests hundreds to thousands of
  // openers.
  testing::run_on_large_stack([] { DeepRandomNestingBody(); });
}

void DeepRandomNestingBody() {
  std::mt19937 rng(5);
  // There are eight openers, matching rng() % 8 below. None is ever closed, so every input ends in
  // the middle of an expression or pattern.
  const char* opens[] = {"(", "[", "NOT ", "f(", "[x IN ", "CASE WHEN ", "-(", "EXISTS { "};
  for (int iter = 0; iter < 200; ++iter) {
    std::string text = rng() % 2 ? "RETURN " : "WHERE ";
    // Depth ranges from 500 to 2499 openers.
    size_t depth = 500 + rng() % 2000;
    for (size_t i = 0; i < depth; ++i) text += opens[rng() % 8];
    text += "x";
    exercise(text);
  }
}

}  // namespace
}  // namespace mavel::cypher::parser
