/*
 * Gives each token kind its display name through a table indexed by the kind number, compares
 * tokens, and builds the debug text that parser messages show.
 */
#include "graph/cypher/tokenizer/token.h"

#include <fmt/format.h>

#include "datatypes/values/values.h"

namespace mavel::cypher::tokenizer {

namespace {

// Entries follow TokenKind's order exactly, because the kind's number is its index here, so adding
// or moving a kind needs the same change in this table.
constexpr const char* kKindNames[kTokenKindCount] = {
    "Match",
    "Optional",
    "Where",
    "Return",
    "With",
    "Order",
    "By",
    "As",
    "And",
    "Or",
    "Not",
    "In",
    "Is",
    "Null",
    "Limit",
    "Skip",
    "Unwind",
    "Union",
    "All",
    "Distinct",
    "Create",
    "Set",
    "Delete",
    "Detach",
    "Merge",
    "Remove",
    "On",
    "Asc",
    "Desc",
    "StartsWith",
    "EndsWith",
    "Contains",
    "Case",
    "When",
    "Then",
    "Else",
    "End",
    "True",
    "False",
    "Exists",
    "Explain",
    "Parameter",
    "LParen",
    "RParen",
    "LBracket",
    "RBracket",
    "LBrace",
    "RBrace",
    "Colon",
    "Comma",
    "Dot",
    "Semicolon",
    "Dash",
    "GreaterThan",
    "LessThan",
    "Star",
    "DotDot",
    "Equals",
    "NotEquals",
    "LessThanEquals",
    "GreaterThanEquals",
    "RegexMatch",
    "Plus",
    "Slash",
    "Pipe",
    "Identifier",
    "StringLit",
    "IntLit",
    "FloatLit",
};

}  // namespace

// Only Parameter, Identifier, StringLit, IntLit and FloatLit compare payloads; floats compare with
// ==, so 0.0 equals -0.0 and a NaN literal never equals itself.
bool operator==(const CypherToken& a, const CypherToken& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokenKind::Parameter:
    case TokenKind::Identifier:
    case TokenKind::StringLit:
      return a.text == b.text;
    case TokenKind::IntLit:
      return a.int_value == b.int_value;
    case TokenKind::FloatLit:
      return a.float_value == b.float_value;
    default:
      return true;
  }
}

// A number outside the table, as from a cast value, gives "Unknown" instead of reading past the
// array.
const char* token_kind_name(TokenKind kind) {
  auto i = static_cast<size_t>(kind);
  return i < static_cast<size_t>(kTokenKindCount) ? kKindNames[i] : "Unknown";
}

// The payload kinds add their payload, and texts are escaped first; every other kind prints its
// bare name, so a comma token prints as Comma.
std::string token_debug_text(const CypherToken& token) {
  const char* name = token_kind_name(token.kind);
  switch (token.kind) {
    case TokenKind::Parameter:
    case TokenKind::Identifier:
    case TokenKind::StringLit:
      return fmt::format("{}(\"{}\")", name, values::escape_debug_text(token.text));
    case TokenKind::IntLit:
      return fmt::format("{}({})", name, token.int_value);
    case TokenKind::FloatLit:
      return fmt::format("{}({})", name, values::float_debug_text(token.float_value));
    default:
      return name;
  }
}

std::string optional_token_debug_text(const CypherToken* token) {
  if (token == nullptr) return "None";
  return "Some(" + token_debug_text(*token) + ")";
}

}  // namespace mavel::cypher::tokenizer
