// Token expectations and the re-rendering of MATCH and EXISTS pattern tokens as
// pattern-language text.
//
// The rendered text is parsed by the pattern language's own tokenizer, so every piece must
// read back as the token it came from: pieces are separated by one space (two names never
// run together), strings are escaped, floats keep a decimal point, and a name that the
// pattern tokenizer would not read back as one identifier (a backquoted `a)-[:R]->(b`, `a b`,
// `Tü`, `true`) is written between backquotes, so whatever CREATE can name MATCH can find.

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "datatypes/values/values.h"
#include "graph/cypher/parser/parser.h"
#include "graph/cypher/tokenizer/tokenizer.h"
#include "graph/pattern_matching/parser.h"
#include "util/text_scan.h"

namespace mavel::cypher::parser {

using tokenizer::token_debug_text;
using tokenizer::token_kind_name;

util::Result<ast::Pattern> parse_pattern_text(std::string_view text) {
  return pattern_matching::parse_pattern(text);
}

util::Status CypherParser::expect(TokenKind kind) {
  const CypherToken* t = current();
  if (t == nullptr) {
    return util::value_error(
        fmt::format("Expected {}, but reached end of query", token_kind_name(kind)));
  }
  if (t->kind != kind) {
    return util::value_error(
        fmt::format("Expected {}, found {}", token_kind_name(kind), token_debug_text(*t)));
  }
  consume();
  return {};
}

namespace {

bool is_plain_word(const std::string& s) {
  if (s.empty() || !text_scan::is_word_start(s[0])) return false;
  if (text_scan::word_end(s, 0) != s.size()) return false;
  // The pattern language reads these words as booleans, never as names.
  return !text_scan::ascii_iequals(s, "true") && !text_scan::ascii_iequals(s, "false");
}

// A name between backquotes, a backquote inside it doubled.
void append_quoted_name(const std::string& name, std::string& out) {
  out.push_back('`');
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
}

std::string quote_pattern_string(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

// A float that reads back as the same float. Literals are never negative or NaN; infinity
// (an overflowing literal) is written as a whole number beyond the double range, which the
// pattern reader turns back into infinity.
std::string pattern_float(double x) {
  // 1e400 is far past the largest double (about 1.8e308).
  constexpr size_t kOverflowZeros = 400;
  if (std::isinf(x)) return "1" + std::string(kOverflowZeros, '0') + ".0";
  return values::float_compact_text(x);
}

// The piece of one token, or false when the token has no pattern-language form.
// `with_parameters` is false inside EXISTS { }.
bool pattern_piece(const CypherToken& t, bool with_parameters, std::string& out) {
  switch (t.kind) {
    case TokenKind::LParen:
      out += '(';
      return true;
    case TokenKind::RParen:
      out += ')';
      return true;
    case TokenKind::LBracket:
      out += '[';
      return true;
    case TokenKind::RBracket:
      out += ']';
      return true;
    case TokenKind::LBrace:
      out += '{';
      return true;
    case TokenKind::RBrace:
      out += '}';
      return true;
    case TokenKind::Colon:
      out += ':';
      return true;
    case TokenKind::Comma:
      out += ',';
      return true;
    case TokenKind::Dot:
      out += '.';
      return true;
    case TokenKind::Dash:
      out += '-';
      return true;
    case TokenKind::GreaterThan:
      out += '>';
      return true;
    case TokenKind::LessThan:
      out += '<';
      return true;
    case TokenKind::Star:
      out += '*';
      return true;
    case TokenKind::DotDot:
      out += "..";
      return true;
    case TokenKind::True:
      out += "true";
      return true;
    case TokenKind::False:
      out += "false";
      return true;
    case TokenKind::Parameter:
      if (!with_parameters) return false;
      out += '$';
      out += t.text;
      return true;
    case TokenKind::Identifier:
      if (is_plain_word(t.text)) {
        out += t.text;
      } else {
        append_quoted_name(t.text, out);
      }
      return true;
    case TokenKind::StringLit:
      out += quote_pattern_string(t.text);
      return true;
    case TokenKind::IntLit:
      out += fmt::format("{}", t.int_value);
      return true;
    case TokenKind::FloatLit:
      out += pattern_float(t.float_value);
      return true;
    default:
      return false;
  }
}

bool is_clause_keyword(TokenKind k) {
  switch (k) {
    case TokenKind::Match:
    case TokenKind::Where:
    case TokenKind::Return:
    case TokenKind::With:
    case TokenKind::Limit:
    case TokenKind::Skip:
    case TokenKind::Unwind:
    case TokenKind::Union:
    case TokenKind::Create:
    case TokenKind::Set:
    case TokenKind::Delete:
    case TokenKind::Detach:
    case TokenKind::Merge:
    case TokenKind::Remove:
    case TokenKind::On:
      return true;
    default:
      return false;
  }
}

void track_depth(TokenKind k, int& parens, int& brackets) {
  if (k == TokenKind::LParen) ++parens;
  if (k == TokenKind::RParen) --parens;
  if (k == TokenKind::LBracket) ++brackets;
  if (k == TokenKind::RBracket) --brackets;
}

}  // namespace

util::Result<std::string> CypherParser::extract_pattern_string() {
  std::string out;
  out.reserve(96);
  int parens = 0;
  int brackets = 0;
  while (const CypherToken* t = current()) {
    TokenKind k = t->kind;
    if (parens == 0 && brackets == 0) {
      if (is_clause_keyword(k) || k == TokenKind::Comma || k == TokenKind::RParen) break;
      if (k == TokenKind::Optional && peek_is(1, TokenKind::Match)) break;
      if (k == TokenKind::Order && peek_is(1, TokenKind::By)) break;
    } else if (k == TokenKind::RParen && parens == 0) {
      break;
    }
    if (!out.empty()) out += ' ';
    if (!pattern_piece(*t, true, out)) {
      return util::value_error(
          fmt::format("Unexpected token in MATCH pattern: {}", token_debug_text(*t)));
    }
    track_depth(k, parens, brackets);
    consume();
  }
  return out;
}

util::Result<std::string> CypherParser::extract_exists_pattern_string() {
  std::string out;
  int parens = 0;
  int brackets = 0;
  while (const CypherToken* t = current()) {
    TokenKind k = t->kind;
    if (parens == 0 && brackets == 0 && (k == TokenKind::RBrace || k == TokenKind::Comma)) break;
    if (!out.empty()) out += ' ';
    if (!pattern_piece(*t, false, out)) {
      return util::value_error(
          fmt::format("Unexpected token in EXISTS pattern: {}", token_debug_text(*t)));
    }
    track_depth(k, parens, brackets);
    consume();
  }
  return out;
}

util::Result<ast::CypherQuery> parse_cypher(std::string_view text) {
  MG_ASSIGN_OR_RETURN(std::vector<CypherToken> tokens, tokenizer::tokenize_cypher(text));
  CypherParser parser(std::move(tokens));
  return parser.parse_query();
}

}  // namespace mavel::cypher::parser
