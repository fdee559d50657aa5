#pragma once
// Cypher tokens: the 69 kinds the tokenizer produces, their equality and the debug text every
// parser message shows a token in.

#include <cstdint>
#include <string>
#include <string_view>

namespace mavel::cypher::tokenizer {

// The kind number of a token. Keywords come first (0..40), then the parameter, punctuation
// and operators, then the four kinds that carry a name or a literal.
enum class TokenKind : uint8_t {
  Match,
  Optional,
  Where,
  Return,
  With,
  Order,
  By,
  As,
  And,
  Or,
  Not,
  In,
  Is,
  Null,
  Limit,
  Skip,
  Unwind,
  Union,
  All,
  Distinct,
  Create,
  Set,
  Delete,
  Detach,
  Merge,
  Remove,
  On,
  Asc,
  Desc,
  StartsWith,
  EndsWith,
  Contains,
  Case,
  When,
  Then,
  Else,
  End,
  True,
  False,
  Exists,
  Explain,
  Parameter,
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Colon,
  Comma,
  Dot,
  Semicolon,
  Dash,
  GreaterThan,
  LessThan,
  Star,
  DotDot,
  Equals,
  NotEquals,
  LessThanEquals,
  GreaterThanEquals,
  RegexMatch,
  Plus,
  Slash,
  Pipe,
  Identifier,
  StringLit,
  IntLit,
  FloatLit,
};

inline constexpr int kTokenKindCount = static_cast<int>(TokenKind::FloatLit) + 1;

// One token. `text` is set for Parameter (the name without '$'), Identifier (the name as
// written, or the text between backquotes) and StringLit (escapes resolved); `int_value`
// for IntLit, `float_value` for FloatLit. Other fields stay zero.
struct CypherToken {
  TokenKind kind = TokenKind::Semicolon;
  std::string text;
  int64_t int_value = 0;
  double float_value = 0;

  static CypherToken of(TokenKind kind) { return CypherToken{kind, {}, 0, 0}; }

  // Same kind and, for the payload kinds, equal payload (floats by value).
  friend bool operator==(const CypherToken& a, const CypherToken& b);
};

// The kind's name as messages show it ("RParen", "StartsWith", "Identifier").
const char* token_kind_name(TokenKind kind);
// The token's debug text: the kind name, with the payload in parentheses for the payload
// kinds: Identifier("n"), StringLit("a\"b"), IntLit(42), FloatLit(2.0).
std::string token_debug_text(const CypherToken& token);
// "Some(" + debug text + ")" for a token, "None" for nullptr (the end of the tokens).
std::string optional_token_debug_text(const CypherToken* token);

}  // namespace mavel::cypher::tokenizer
