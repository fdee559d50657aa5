#include "graph/pattern_matching/tokenizer.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "datatypes/values/values.h"
#include "util/text_scan.h"

namespace mavel::pattern_matching {
namespace {

using text_scan::is_digit;

// Length of the UTF-8 sequence that starts at text[i], so that an error can
// quote a whole character; 0 when the bytes there are not a valid sequence.
size_t utf8_length_at(std::string_view text, size_t i) {
  size_t len = text_scan::utf8_lead_length(text[i]);
  if (i + len > text.size()) return 0;
  return values::is_valid_utf8(text.substr(i, len)) ? len : 0;
}

// The code point that starts at text[i] and the offset after it; a negative code point for
// bytes that are no valid UTF-8.
UChar32 code_point_at(std::string_view text, size_t i, size_t* end) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  auto at = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s, at, n, c);
  *end = static_cast<size_t>(at);
  return c;
}

// Names may be written in any script: a word starts with an ASCII letter, '_' or a
// non-ASCII character that can start an identifier, and runs on over ASCII letters, digits
// and '_' and non-ASCII characters that can continue one (marks, digits of other scripts).
bool starts_word_at(std::string_view text, size_t i) {
  if (text_scan::is_word_start(text[i])) return true;
  if (static_cast<unsigned char>(text[i]) < 0x80) return false;
  size_t end = 0;
  const UChar32 c = code_point_at(text, i, &end);
  return c >= 0x80 && u_hasBinaryProperty(c, UCHAR_XID_START);
}

size_t unicode_word_end(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    if (text_scan::is_word_char(text[pos])) {
      ++pos;
      continue;
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) break;
    size_t end = 0;
    const UChar32 c = code_point_at(text, pos, &end);
    if (c < 0x80 || !u_hasBinaryProperty(c, UCHAR_XID_CONTINUE)) break;
    pos = end;
  }
  return pos;
}

util::Error unexpected_character(std::string_view text, size_t i) {
  size_t len = utf8_length_at(text, i);
  // Invalid bytes cannot stand in a message text; show the replacement mark.
  std::string_view shown = len == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(i, len);
  return util::value_error(fmt::format(
      "Unexpected character '{}' in pattern. Valid pattern syntax: (node)-[:EDGE]->(node). "
      "Use () for nodes, [] for edges, : for types, {{}} for properties.",
      shown));
}

Token punct(TokenKind kind) {
  Token t;
  t.kind = kind;
  return t;
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  util::Result<std::vector<Token>> run() {
    std::vector<Token> tokens;
    // Typical patterns hold about one token per three characters; a bounded
    // first guess spares the early regrowths without trusting the length.
    tokens.reserve(std::min<size_t>(text_.size() / 3 + 1, 256));
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
        continue;
      }
      if (TokenKind kind; single_char_kind(c, &kind)) {
        tokens.push_back(punct(kind));
        ++pos_;
        continue;
      }
      util::Result<Token> token = read_token(c);
      if (!token.ok()) return std::move(token).error();
      tokens.push_back(std::move(token).value());
    }
    return tokens;
  }

 private:
  static bool single_char_kind(char c, TokenKind* kind) {
    switch (c) {
      case '(':
        *kind = TokenKind::LParen;
        return true;
      case ')':
        *kind = TokenKind::RParen;
        return true;
      case '[':
        *kind = TokenKind::LBracket;
        return true;
      case ']':
        *kind = TokenKind::RBracket;
        return true;
      case '{':
        *kind = TokenKind::LBrace;
        return true;
      case '}':
        *kind = TokenKind::RBrace;
        return true;
      case ':':
        *kind = TokenKind::Colon;
        return true;
      case ',':
        *kind = TokenKind::Comma;
        return true;
      case '-':
        *kind = TokenKind::Dash;
        return true;
      case '>':
        *kind = TokenKind::GreaterThan;
        return true;
      case '<':
        *kind = TokenKind::LessThan;
        return true;
      case '*':
        *kind = TokenKind::Star;
        return true;
      default:
        return false;
    }
  }

  char peek(size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  util::Result<Token> read_token(char c) {
    if (c == '.') return read_point();
    if (is_digit(c)) return read_number();
    if (starts_word_at(text_, pos_)) return read_word();
    if (c == '`') return read_quoted_name();
    if (c == '$') return read_parameter();
    if (c == '\'' || c == '"') return read_string(c);
    return unexpected_character(text_, pos_);
  }

  util::Result<Token> read_point() {
    if (peek(1) == '.') {
      pos_ += 2;
      return punct(TokenKind::DotDot);
    }
    if (!is_digit(peek(1))) {
      return util::value_error("Unexpected single '.', expected '..' or a digit");
    }
    size_t start = ++pos_;
    pos_ = text_scan::digits_end(text_, pos_);
    std::string digits = "0.";
    digits.append(text_.substr(start, pos_ - start));
    return float_token(digits);
  }

  util::Result<Token> read_number() {
    size_t start = pos_;
    pos_ = text_scan::digits_end(text_, pos_);
    // "1..3" is a range: the point belongs to the number only when another
    // point does not follow it.
    if (peek(0) == '.' && peek(1) != '.') {
      pos_ = text_scan::digits_end(text_, pos_ + 1);
      return float_token(text_.substr(start, pos_ - start));
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    Token t = punct(TokenKind::IntLit);
    if (!values::parse_int(digits, &t.int_value)) {
      return util::value_error(fmt::format("Invalid integer: {}", digits));
    }
    return t;
  }

  static util::Result<Token> float_token(std::string_view text) {
    Token t = punct(TokenKind::FloatLit);
    if (!values::parse_float(text, &t.float_value)) {
      return util::value_error(fmt::format("Invalid float: {}", text));
    }
    return t;
  }

  util::Result<Token> read_word() {
    size_t start = pos_;
    pos_ = unicode_word_end(text_, pos_);
    std::string_view word = text_.substr(start, pos_ - start);
    const bool is_true = text_scan::ascii_iequals(word, "true");
    if (is_true || text_scan::ascii_iequals(word, "false")) {
      Token t = punct(TokenKind::BoolLit);
      t.bool_value = is_true;
      return t;
    }
    Token t = punct(TokenKind::Identifier);
    t.text = std::string(word);
    return t;
  }

  // A name between backquotes may hold any character (spaces, punctuation, the words true
  // and false); a doubled backquote stands for one. An unclosed name runs to the end of the
  // text, as an unclosed string does.
  util::Result<Token> read_quoted_name() {
    Token t = punct(TokenKind::Identifier);
    ++pos_;
    while (pos_ < text_.size()) {
      const size_t close = text_.find('`', pos_);
      if (close == std::string_view::npos) break;
      t.text.append(text_.substr(pos_, close - pos_));
      pos_ = close + 1;
      if (peek(0) != '`') return t;
      t.text.push_back('`');
      ++pos_;
    }
    t.text.append(text_.substr(pos_));
    pos_ = text_.size();
    return t;
  }

  util::Result<Token> read_parameter() {
    size_t start = ++pos_;
    pos_ = text_scan::word_end(text_, pos_);
    if (pos_ == start) return util::value_error("Expected parameter name after '$'");
    Token t = punct(TokenKind::Parameter);
    t.text = std::string(text_.substr(start, pos_ - start));
    return t;
  }

  // Runs to the next unescaped quote of the same kind, or to the end of the
  // text: an unterminated string is not an error.
  util::Result<Token> read_string(char quote) {
    Token t = punct(TokenKind::StringLit);
    // A final backslash is dropped.
    pos_ = text_scan::read_quoted(text_, pos_ + 1, quote, text_scan::FinalBackslash::Drop, t.text);
    return t;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

bool operator==(const Token& a, const Token& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokenKind::Identifier:
    case TokenKind::StringLit:
    case TokenKind::Parameter:
      return a.text == b.text;
    case TokenKind::IntLit:
      return a.int_value == b.int_value;
    case TokenKind::FloatLit:
      return a.float_value == b.float_value;
    case TokenKind::BoolLit:
      return a.bool_value == b.bool_value;
    default:
      return true;
  }
}

std::string_view token_name(TokenKind kind) {
  static constexpr std::string_view kNames[] = {
      "(", ")", "[",  "]",          "{",      "}",      ":",       ",",       "-",        ">",
      "<", "*", "..", "identifier", "string", "number", "decimal", "boolean", "parameter"};
  return kNames[static_cast<size_t>(kind)];
}

std::string token_debug_text(const Token& token) {
  static constexpr std::string_view kKindNames[] = {
      "LParen",    "RParen", "LBracket",    "RBracket", "LBrace",   "RBrace", "Colon",
      "Comma",     "Dash",   "GreaterThan", "LessThan", "Star",     "DotDot", "Identifier",
      "StringLit", "IntLit", "FloatLit",    "BoolLit",  "Parameter"};
  std::string_view name = kKindNames[static_cast<size_t>(token.kind)];
  switch (token.kind) {
    case TokenKind::Identifier:
    case TokenKind::StringLit:
    case TokenKind::Parameter:
      return fmt::format("{}(\"{}\")", name, values::escape_debug_text(token.text));
    case TokenKind::IntLit:
      return fmt::format("{}({})", name, token.int_value);
    case TokenKind::FloatLit:
      return fmt::format("{}({})", name, values::float_debug_text(token.float_value));
    case TokenKind::BoolLit:
      return fmt::format("{}({})", name, token.bool_value ? "true" : "false");
    default:
      return std::string(name);
  }
}

util::Result<std::vector<Token>> tokenize(std::string_view text) { return Tokenizer(text).run(); }

}  // namespace mavel::pattern_matching
