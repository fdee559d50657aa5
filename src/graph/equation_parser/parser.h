#pragma once
// Parser: equation text -> Expr (grammar in tokens.h).
//
// Recursive descent over the token list; recursion happens only at a
// parenthesis, so its depth is the nesting depth, capped at kMaxNesting.
// Long flat chains (a + a + ... + a) are read by loops. Tokens left after a
// complete expression are an error.

#include <cstddef>
#include <string_view>
#include <vector>

#include "graph/equation_parser/expr.h"
#include "graph/equation_parser/tokens.h"
#include "util/result.h"

namespace mavel::equation_parser {

inline constexpr int kMaxNesting = 1000;

class Parser {
 public:
  // Tokenizes and parses one equation. Errors: "Unexpected end of
  // expression", "Expected closing parenthesis", "Unexpected token in
  // factor", "Expected opening parenthesis after aggregate function",
  // "Expected closing parenthesis after aggregate expression", "Unexpected
  // token after expression: {token}", "Expression nested too deeply".
  static util::Result<Expr> parse_expression(std::string_view text);

  explicit Parser(std::vector<Token> tokens) : tokens(std::move(tokens)) {}

  // Each reads from `pos` on, advancing it, and returns the new node's
  // index in `expr`, or the first error.
  util::Result<uint32_t> parse_expr();
  util::Result<uint32_t> parse_term();
  util::Result<uint32_t> parse_factor();

  std::vector<Token> tokens;
  size_t pos = 0;
  Expr expr;

 private:
  const Token* peek() const { return pos < tokens.size() ? &tokens[pos] : nullptr; }
  bool next_is(TokenKind kind) const { return pos < tokens.size() && tokens[pos].kind == kind; }

  int depth_ = 0;
};

}  // namespace mavel::equation_parser
