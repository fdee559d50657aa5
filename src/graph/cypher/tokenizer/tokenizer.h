#pragma once
// The Cypher tokenizer: one left-to-right pass over the query text with one character of
// lookahead (two for "//", "..", ".5", "!=", "<>", "<=", ">=", "=~").
//
// - Keywords are the 43 upper-case words of the token table, matched case-insensitively as
//   whole words; every other word is an Identifier, and a backquoted name is never a keyword.
// - Strings use ' or " with backslash escapes (\n \r \t \\; any other escaped character
//   stands for itself); an unclosed string runs to the end of the text.
// - Numbers have no sign, exponent or hexadecimal form; "1.5" is a float, "1..5" is
//   IntLit DotDot IntLit. A float beyond the double range reads as infinity.
// - "//" starts a comment up to the end of the line; there are no block comments.
// Positions in messages count characters (code points), not bytes.

#include <string_view>
#include <vector>

#include "graph/cypher/tokenizer/token.h"
#include "util/result.h"

namespace mavel::cypher::tokenizer {

// The tokens of the whole text in text order, or the first error (ValueError kind). An
// empty text, or one of whitespace and comments only, gives an empty list.
util::Result<std::vector<CypherToken>> tokenize_cypher(std::string_view text);

}  // namespace mavel::cypher::tokenizer
