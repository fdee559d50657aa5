/*
 * Splits UTF-8 equation text into tokens using ICU decoding and character classes, and supplies
 * the display text of aggregates and tokens. tokenize walks code points with U8_NEXT: blanks are
 * skipped, six single characters become operators, and runs of digits with at most one point
 * become numbers. Words starting with an ASCII letter or "_" become aggregate or identifier
 * tokens, depending on AggregateType::from_string. Any other code point, including an ill-formed
 * sequence, makes the function return an empty list.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>

#include "graph/equation_parser/equation_parser.h"

namespace mavel::equation_parser {
namespace {

bool is_ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters and numeric characters of any script continue a word.
bool continues_word(UChar32 c) {
  if (c == '_' || is_ascii_digit(c) || is_ascii_letter(c)) return true;
  // Any other ASCII character ends a word without an ICU lookup.
  if (c < 0x80) return false;
  const int8_t type = u_charType(c);
  return u_isalpha(c) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
         type == U_OTHER_NUMBER;
}

}  // namespace

std::optional<AggregateType> AggregateType::from_string(std::string_view word) {
  const std::string w = values::unicode_lower(word);
  if (w == "sum") return Sum;
  // Three synonyms map to Avg. The whole lower-cased word is compared, so "summary" matches
  // nothing.
  if (w == "avg" || w == "mean" || w == "average") return Avg;
  if (w == "std") return Std;
  if (w == "min") return Min;
  if (w == "max") return Max;
  if (w == "count") return Count;
  return std::nullopt;
}

const char* AggregateType::name() const {
  static constexpr const char* kNames[] = {"sum", "avg", "std", "min", "max", "count"};
  // kNames must list the names in the order of kind_'s values.
  return kNames[kind_];
}

std::string Token::display() const {
  switch (kind) {
    case Kind::Number:
      return values::float_display_text(number);
    case Kind::Identifier:
      // Identifiers display as written, so error messages quote them unchanged.
      return text;
    case Kind::Plus:
      return "+";
    case Kind::Minus:
      return "-";
    case Kind::Multiply:
      return "*";
    case Kind::Divide:
      return "/";
    case Kind::LParen:
      return "(";
    case Kind::RParen:
      return ")";
    case Kind::Aggregate:
      return aggregate.name();
  }
  // Reached only for a kind value outside the listed enumerators.
  return "";
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    // Advances i past one code point; an ill-formed sequence yields a negative c, which falls
    // through to the final reset.
    U8_NEXT(s, i, n, c);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    Token::Kind op;
    bool is_op = true;
    switch (c) {
      case '(':
        op = Token::Kind::LParen;
        break;
      case ')':
        op = Token::Kind::RParen;
        break;
      case '+':
        op = Token::Kind::Plus;
        break;
      case '-':
        op = Token::Kind::Minus;
        break;
      case '*':
        op = Token::Kind::Multiply;
        break;
      case '/':
        op = Token::Kind::Divide;
        break;
      default:
        is_op = false;
    }
    if (is_op) {
      Token t{};
      t.kind = op;
      out.push_back(std::move(t));
      continue;
    }
    // Here i already points past the first character, and the loop reads single bytes, which works
    // because digits and "." are ASCII. In "1.2.3" the second point stops the run and leaves ".3"
    // for the next token.
    if (is_ascii_digit(c) || c == '.') {
      bool seen_point = c == '.';
      while (i < n && (is_ascii_digit(s[i]) || (s[i] == '.' && !seen_point))) {
        seen_point = seen_point || s[i] == '.';
        ++i;
      }
      double x = 0;
      // A lone "." is no number and gives no token.
      if (values::parse_float(text.substr(start, i - start), &x)) {
        Token t{};
        t.kind = Token::Kind::Number;
        t.number = x;
        out.push_back(std::move(t));
      }
      continue;
    }
    if (is_ascii_letter(c) || c == '_') {
      int32_t end = i;
      while (end < n) {
        int32_t next = end;
        UChar32 d;
        U8_NEXT(s, next, n, d);
        // A negative d marks an ill-formed sequence and ends the word; the outer loop then meets
        // it and empties the list.
        if (d < 0 || !continues_word(d)) break;
        end = next;
      }
      i = end;
      const std::string_view word = text.substr(start, end - start);
      // The whole word is compared, so "counts" stays an identifier while "Count" becomes an
      // aggregate.
      if (auto agg = AggregateType::from_string(word)) {
        Token t{};
        t.kind = Token::Kind::Aggregate;
        t.aggregate = *agg;
        out.push_back(std::move(t));
      } else {
        Token t{};
        t.kind = Token::Kind::Identifier;
        t.text = std::string(word);
        out.push_back(std::move(t));
      }
      continue;
    }
    // Any other character ends tokenizing with nothing read.
    out.clear();
    return out;
  }
  return out;
}

}  // namespace mavel::equation_parser
