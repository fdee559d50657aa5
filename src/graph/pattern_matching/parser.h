#pragma once
// The pattern language and its parser.
//
// A pattern is a chain of node elements joined by edge elements:
//   (a:Person {name: 'Alice'})-[k:KNOWS*1..3 {since: 2020}]->(b)
// - node: "(" [variable] [":" type] [properties] ")"
// - edge: ["<"] "-" "[" [variable] [":" type] ["*" range] [properties] "]" "-" [">"]
//   ">" alone is outgoing, "<" alone incoming, neither both ways.
// - range: "*" (1..10), "*n" (n..n), "*n.." (n..10), "*..m" (1..m), "*n..m".
// - properties: "{" (key ":" value [","])* "}" with string, integer, decimal
//   and boolean literals or $parameters; no null, no negative numbers.
// - names (variables, types, keys): a word of letters of any script, digits and
//   "_" that starts with no digit (Straße, Café), or any text between
//   backquotes with a backquote doubled (`a b`, `true`, `x``y`).
// The whole text must be one pattern: anything after the last complete node
// other than "-" or "<" is a syntax error naming it.
//
// Stages: tokenize (tokenizer.h), then one left-to-right pass over the tokens
// without backtracking. The grammar has no nesting, so nothing recurses and
// texts of any length give a Pattern or one error text. Every error is a
// ValueError-kind util::Error; callers prefix it ("Pattern syntax error: ").

#include <string_view>
#include <vector>

#include "graph/pattern_matching/pattern.h"
#include "graph/pattern_matching/tokenizer.h"
#include "util/result.h"

namespace mavel::pattern_matching {

// Parses a whole pattern text.
util::Result<Pattern> parse_pattern(std::string_view text);

// The parser state over one token list. Exposed for tests and for callers
// that hold tokens already; parse_pattern is the usual entry.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  util::Result<Pattern> parse();
  // One node element, starting at "(".
  util::Result<NodePattern> parse_node_pattern();
  // One edge element, starting at "<" or "-".
  util::Result<EdgePattern> parse_edge_pattern();
  // One braces block, starting at "{".
  util::Result<PropertyMatchers> parse_properties();
  // Consumes the next token (even when it differs) and fails unless it
  // equals `expected`.
  util::Status expect(TokenKind expected);

 private:
  const Token* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  bool next_is(TokenKind kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }
  util::Result<HopRange> parse_range();

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

}  // namespace mavel::pattern_matching
