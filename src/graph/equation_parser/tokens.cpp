/*
 * Turns UTF-8 equation text into a token list whose texts are views into the input, and maps words
 * to aggregate types and back. tokenize decodes one code point at a time through next_char, which
 * turns ill-formed bytes into U+FFFD so they reach the catch-all reset. Operators, numbers and
 * words are recognized in that order, and each word is looked up with aggregate_from_string after
 * lower_case. The input must outlive the returned tokens.
 */
#include "graph/equation_parser/tokens.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "datatypes/values/values.h"

namespace mavel::equation_parser {

namespace {

bool is_ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A word continues with "_", ASCII letters and digits, and any other letter
// (Alphabetic) or numeric (Nd, Nl, No) character.
bool continues_word(UChar32 c) {
  if (c == '_' || is_ascii_digit(c) || is_ascii_letter(c)) return true;
  if (c < 0x80) return false;
  // Checked before the general category, so letters of any script continue a word; the numeric
  // categories then admit digits of other scripts such as "٣".
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The scalar value at `i` and the index after it; an invalid byte reads as
// U+FFFD, a character outside the language.
UChar32 next_char(std::string_view text, size_t i, size_t* next) {
  UChar32 c = 0;
  int32_t pos = static_cast<int32_t>(i);
  // U8_NEXT advances pos past the sequence, or past the bad bytes when it sets c negative.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  *next = static_cast<size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

std::string lower_case(std::string_view word) {
  std::string out;
  bool ascii = true;
  // A single byte of 0x80 or more sends the whole word through ICU.
  for (char ch : word) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    out.reserve(word.size());
    // On the ASCII path, 'A'..'Z' plus 32 gives 'a'..'z', so "MAX" becomes "max".
    for (char ch : word) out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  // The root locale keeps lower-casing independent of the process locale.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::optional<AggregateType> aggregate_from_string(std::string_view word) {
  // Matches whole words after lower-casing: "AVERAGE" is Avg, while "sums" and "" match nothing.
  const std::string w = lower_case(word);
  if (w == "sum") return AggregateType::Sum;
  if (w == "avg" || w == "mean" || w == "average") return AggregateType::Avg;
  if (w == "std") return AggregateType::Std;
  if (w == "min") return AggregateType::Min;
  if (w == "max") return AggregateType::Max;
  if (w == "count") return AggregateType::Count;
  return std::nullopt;
}

const char* aggregate_name(AggregateType type) {
  switch (type) {
    case AggregateType::Sum:
      return "sum";
    case AggregateType::Avg:
      return "avg";
    case AggregateType::Std:
      return "std";
    case AggregateType::Min:
      return "min";
    case AggregateType::Max:
      return "max";
    case AggregateType::Count:
      return "count";
  }
  // Reached only for a value outside the six enumerators.
  return "?";
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    size_t next = 0;
    // next is the index after c; every branch that goes on must move i to next or beyond, or the
    // loop would read the same character again.
    const UChar32 c = next_char(text, i, &next);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      i = next;
      continue;
    }
    TokenKind op = TokenKind::Number;
    bool is_op = true;
    switch (c) {
      case '(':
        op = TokenKind::LParen;
        break;
      case ')':
        op = TokenKind::RParen;
        break;
      case '+':
        op = TokenKind::Plus;
        break;
      case '-':
        op = TokenKind::Minus;
        break;
      case '*':
        op = TokenKind::Multiply;
        break;
      case '/':
        op = TokenKind::Divide;
        break;
      default:
        is_op = false;
    }
    if (is_op) {
      // Operators are single ASCII bytes, so their text is one byte long.
      tokens.push_back(Token{op, 0, AggregateType::Sum, text.substr(start, 1)});
      i = next;
      continue;
    }
    if (is_ascii_digit(c) || c == '.') {
      // Digits with at most one point; a second point starts the next number.
      bool seen_point = c == '.';
      i = next;
      // Reads raw bytes after the first character, since digits and "." are ASCII. In "1.2.3" the
      // second point ends "1.2" and starts ".3".
      while (i < text.size() && (is_ascii_digit(text[i]) || (text[i] == '.' && !seen_point))) {
        seen_point = seen_point || text[i] == '.';
        ++i;
      }
      const std::string_view number = text.substr(start, i - start);
      double value = 0;
      // A lone "." is no number and no token.
      if (values::parse_float(number, &value)) {
        tokens.push_back(Token{TokenKind::Number, value, AggregateType::Sum, number});
      }
      continue;
    }
    if (is_ascii_letter(c) || c == '_') {
      i = next;
      while (i < text.size()) {
        size_t after = 0;
        // Stops at the first code point that cannot continue a word, including the U+FFFD from bad
        // bytes.
        if (!continues_word(next_char(text, i, &after))) break;
        i = after;
      }
      const std::string_view word = text.substr(start, i - start);
      // The whole word is compared, so "summary" stays an identifier.
      if (std::optional<AggregateType> agg = aggregate_from_string(word)) {
        tokens.push_back(Token{TokenKind::Aggregate, 0, *agg, word});
      } else {
        tokens.push_back(Token{TokenKind::Identifier, 0, AggregateType::Sum, word});
      }
      continue;
    }
    // Outside the language: nothing of the text is kept.
    tokens.clear();
    break;
  }
  return tokens;
}

}  // namespace mavel::equation_parser
