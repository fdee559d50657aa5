#pragma once
// The equation language of calculate: arithmetic over node properties,
// optionally wrapped in one aggregate function.
//
//   expression := [aggregate "("] sum [")"]       (an aggregate only at the start)
//   sum        := term (("+" | "-") term)*
//   term       := factor (("*" | "/") factor)*
//   factor     := number | identifier | "(" sum ")"
//
// Stages: tokenize (this file) -> parse into an Expr (parser.h) -> evaluate
// over property maps (evaluator.h). Limits: parentheses nest at most
// kMaxNesting deep; no unary minus; aggregate words (sum, avg/mean/average,
// std, min, max, count, in any letter case) are reserved. Trees are built,
// walked and destroyed without recursion.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mavel::equation_parser {

enum class AggregateType : uint8_t { Sum, Avg, Std, Min, Max, Count };

// The aggregate a word names after full Unicode lower-casing: "sum"; "avg",
// "mean", "average"; "std"; "min"; "max"; "count". Nothing otherwise.
std::optional<AggregateType> aggregate_from_string(std::string_view word);

// The lower-case name of an aggregate ("sum", "avg", ...).
const char* aggregate_name(AggregateType type);

enum class TokenKind : uint8_t {
  Number,
  Identifier,
  Plus,
  Minus,
  Multiply,
  Divide,
  LParen,
  RParen,
  Aggregate,
};

struct Token {
  TokenKind kind;
  double number = 0;                             // Number
  AggregateType aggregate = AggregateType::Sum;  // Aggregate
  // The token's text as written (also the identifier's name).
  std::string_view text;
};

// Tokenizes `text` (UTF-8). Blanks, tabs, line feeds and carriage returns
// separate tokens; a lone "." gives no token; a character outside the
// language discards every token read so far and ends the list (so the parse
// then fails with "Unexpected end of expression"). The tokens' texts point
// into `text`.
std::vector<Token> tokenize(std::string_view text);

}  // namespace mavel::equation_parser
