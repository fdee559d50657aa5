#pragma once
// Tokens of the pattern language and the tokenizer that makes them.
//
// The tokenizer reads the whole text once, left to right, with one character
// of look-ahead and no recursion, so any length of input gives a token list
// or one error text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace mavel::pattern_matching {

enum class TokenKind : uint8_t {
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Colon,
  Comma,
  Dash,
  GreaterThan,
  LessThan,
  Star,
  DotDot,
  Identifier,
  StringLit,
  IntLit,
  FloatLit,
  BoolLit,
  Parameter,
};

struct Token {
  TokenKind kind = TokenKind::LParen;
  std::string text;  // Identifier, StringLit, Parameter (without the '$')
  int64_t int_value = 0;
  double float_value = 0;
  bool bool_value = false;

  // Same kind, and for kinds with a payload an equal payload.
  friend bool operator==(const Token& a, const Token& b);
};

// The name of a token kind in syntax messages: "(", ":", "..", "identifier",
// "string", "number", "decimal", "boolean", "parameter".
std::string_view token_name(TokenKind kind);
// Debug text of a token: the kind name alone for punctuation ("Dash"), with
// its payload otherwise: Identifier("name"), IntLit(5), FloatLit(1.5),
// BoolLit(true), StringLit("x"), Parameter("p").
std::string token_debug_text(const Token& token);

// The token list of a whole text, or the first error text.
util::Result<std::vector<Token>> tokenize(std::string_view text);

}  // namespace mavel::pattern_matching
