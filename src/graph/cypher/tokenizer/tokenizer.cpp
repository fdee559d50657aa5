/*
 * Splits a Cypher text into tokens in one left-to-right pass. run() looks at the byte at pos_,
 * skips whitespace and // comments, and hands each token's start to a reader that appends the
 * token to the list and moves pos_ past it. Words go through keyword_kind, which matches them in
 * any letter case against a compile-time table bucketed by first letter; every other word becomes
 * an Identifier. The first malformed piece ends the pass with a value error whose position counts
 * characters, not bytes.
 */
#include "graph/cypher/tokenizer/tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "absl/strings/ascii.h"
#include "datatypes/values/values.h"
#include "util/text_scan.h"

namespace mavel::cypher::tokenizer {

namespace {

using text_scan::is_digit;
using text_scan::is_word_start;

// One keyword spelling and the kind it yields; several spellings may share a kind.
struct Keyword {
  std::string_view word;
  TokenKind kind;
};

// The keyword words (upper case) by first letter: 43 words, at most six per letter.
struct Bucket {
  // Six slots fit the fullest letters (A, D and E hold five each); unused slots stay empty and
  // count bounds the scan.
  Keyword words[6];
  size_t count;
};

// Letters with no keyword, such as G or Z, return count 0, so no word starting with them is a
// keyword. ASCENDING and DESCENDING give the same kinds as ASC and DESC, and the single words
// STARTS and ENDS give StartsWith and EndsWith.
constexpr Bucket bucket(char first) {
  switch (first) {
    case 'A':
      return {{{"AS", TokenKind::As},
               {"AND", TokenKind::And},
               {"ALL", TokenKind::All},
               {"ASC", TokenKind::Asc},
               {"ASCENDING", TokenKind::Asc}},
              5};
    case 'B':
      return {{{"BY", TokenKind::By}}, 1};
    case 'C':
      return {{{"CREATE", TokenKind::Create},
               {"CONTAINS", TokenKind::Contains},
               {"CASE", TokenKind::Case}},
              3};
    case 'D':
      return {{{"DISTINCT", TokenKind::Distinct},
               {"DELETE", TokenKind::Delete},
               {"DETACH", TokenKind::Detach},
               {"DESC", TokenKind::Desc},
               {"DESCENDING", TokenKind::Desc}},
              5};
    case 'E':
      return {{{"ENDS", TokenKind::EndsWith},
               {"ELSE", TokenKind::Else},
               {"END", TokenKind::End},
               {"EXISTS", TokenKind::Exists},
               {"EXPLAIN", TokenKind::Explain}},
              5};
    case 'F':
      return {{{"FALSE", TokenKind::False}}, 1};
    case 'I':
      return {{{"IN", TokenKind::In}, {"IS", TokenKind::Is}}, 2};
    case 'L':
      return {{{"LIMIT", TokenKind::Limit}}, 1};
    case 'M':
      return {{{"MATCH", TokenKind::Match}, {"MERGE", TokenKind::Merge}}, 2};
    case 'N':
      return {{{"NOT", TokenKind::Not}, {"NULL", TokenKind::Null}}, 2};
    case 'O':
      return {{{"OPTIONAL", TokenKind::Optional},
               {"ORDER", TokenKind::Order},
               {"OR", TokenKind::Or},
               {"ON", TokenKind::On}},
              4};
    case 'R':
      return {{{"RETURN", TokenKind::Return}, {"REMOVE", TokenKind::Remove}}, 2};
    case 'S':
      return {
          {{"SKIP", TokenKind::Skip}, {"SET", TokenKind::Set}, {"STARTS", TokenKind::StartsWith}},
          3};
    case 'T':
      return {{{"THEN", TokenKind::Then}, {"TRUE", TokenKind::True}}, 2};
    case 'U':
      return {{{"UNWIND", TokenKind::Unwind}, {"UNION", TokenKind::Union}}, 2};
    case 'W':
      return {{{"WHERE", TokenKind::Where}, {"WITH", TokenKind::With}, {"WHEN", TokenKind::When}},
              3};
    default:
      return {{}, 0};
  }
}

// Evaluated at compile time: slot 0 holds the A words and slot 25 the Z words.
constexpr auto make_buckets() {
  std::array<Bucket, 26> out{};
  for (int i = 0; i < 26; ++i) out[static_cast<size_t>(i)] = bucket(static_cast<char>('A' + i));
  return out;
}
constexpr std::array<Bucket, 26> kBuckets = make_buckets();
// The length of DESCENDING, the longest spelling; it also sizes the upper-case buffer in
// keyword_kind.
constexpr size_t kLongestKeyword = 10;

// The keyword kind of a word (any letter case), or false.
bool keyword_kind(std::string_view word, TokenKind* out) {
  // Checking the length first keeps the copy below within the ten bytes of upper; one-letter words
  // are never keywords.
  if (word.size() < 2 || word.size() > kLongestKeyword) return false;
  char upper[kLongestKeyword];
  for (size_t i = 0; i < word.size(); ++i) {
    upper[i] = absl::ascii_toupper(static_cast<unsigned char>(word[i]));
  }
  // A word whose first byte is not a letter has no bucket.
  if (upper[0] < 'A' || upper[0] > 'Z') return false;
  const Bucket& b = kBuckets[static_cast<size_t>(upper[0] - 'A')];
  for (size_t i = 0; i < b.count; ++i) {
    const Keyword& k = b.words[i];
    // For example, "Match" becomes "MATCH", lands in the M bucket and equals its first entry in
    // length and bytes, so out gets Match.
    if (k.word.size() == word.size() && std::memcmp(k.word.data(), upper, word.size()) == 0) {
      *out = k.kind;
      return true;
    }
  }
  return false;
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  util::Result<std::vector<CypherToken>> run() {
    std::vector<CypherToken> out;
    // A first reservation that fits typical queries; a long text grows the list as it goes
    // rather than reserving many times its own size up front.
    out.reserve(std::min<size_t>(text_.size() / 2 + 8, 1024));
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\f':
        case '\r':
          ++pos_;
          continue;
        case '(':
          single(out, TokenKind::LParen);
          continue;
        case ')':
          single(out, TokenKind::RParen);
          continue;
        case '[':
          single(out, TokenKind::LBracket);
          continue;
        case ']':
          single(out, TokenKind::RBracket);
          continue;
        case '{':
          single(out, TokenKind::LBrace);
          continue;
        case '}':
          single(out, TokenKind::RBrace);
          continue;
        case ':':
          single(out, TokenKind::Colon);
          continue;
        case ';':
          single(out, TokenKind::Semicolon);
          continue;
        case ',':
          single(out, TokenKind::Comma);
          continue;
        case '*':
          single(out, TokenKind::Star);
          continue;
        case '+':
          single(out, TokenKind::Plus);
          continue;
        case '|':
          single(out, TokenKind::Pipe);
          continue;
        // A dash is always a token of its own: no arrow or signed number is formed here, so -5
        // gives Dash, then IntLit(5).
        case '-':
          single(out, TokenKind::Dash);
          continue;
        // A // comment runs to the newline, which the whitespace case then skips.
        case '/':
          if (peek(1) == '/') {
            skip_comment();
          } else {
            single(out, TokenKind::Slash);
          }
          continue;
        case '.':
          // DotDot is checked before the number case; a dot with a digit after it starts a float
          // such as .5.
          if (peek(1) == '.') {
            double_char(out, TokenKind::DotDot);
          } else if (is_digit(peek(1))) {
            MG_RETURN_IF_ERROR(read_number(out));
          } else {
            single(out, TokenKind::Dot);
          }
          continue;
        // <> and != both give NotEquals.
        case '<':
          if (peek(1) == '>') {
            double_char(out, TokenKind::NotEquals);
          } else if (peek(1) == '=') {
            double_char(out, TokenKind::LessThanEquals);
          } else {
            single(out, TokenKind::LessThan);
          }
          continue;
        case '>':
          if (peek(1) == '=') {
            double_char(out, TokenKind::GreaterThanEquals);
          } else {
            single(out, TokenKind::GreaterThan);
          }
          continue;
        case '=':
          if (peek(1) == '~') {
            double_char(out, TokenKind::RegexMatch);
          } else {
            single(out, TokenKind::Equals);
          }
          continue;
        // A lone ! ends the pass with a hint instead of giving a token.
        case '!':
          if (peek(1) == '=') {
            double_char(out, TokenKind::NotEquals);
            continue;
          }
          return util::value_error(fmt::format(
              "Unexpected character '!' at position {}. Did you mean '!='?", char_pos(pos_)));
        // The opening quote character is passed on as the one the string reader scans for.
        case '\'':
        case '"':
          read_string(out, c);
          continue;
        case '$':
          MG_RETURN_IF_ERROR(read_parameter(out));
          continue;
        case '`':
          read_backquoted(out);
          continue;
        default:
          break;
      }
      // Any other byte starts a number or a word, or else ends the pass with an error that quotes
      // the character.
      if (is_digit(c)) {
        MG_RETURN_IF_ERROR(read_number(out));
      } else if (is_word_start(c)) {
        read_word(out);
      } else {
        return unexpected_character();
      }
    }
    return out;
  }

 private:
  // Past the end it returns '\0', which none of the lookahead checks accept, so callers need no
  // bounds checks of their own.
  char peek(size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  // The character index of a byte offset; only error paths call this.
  size_t char_pos(size_t byte_pos) const { return text_scan::utf8_char_index(text_, byte_pos); }

  // Tokens are built in place in the list (a moved token would copy its text buffer).
  static CypherToken& add(std::vector<CypherToken>& out, TokenKind kind) {
    // The reference stays valid only until the next add, since emplace_back may move the list.
    CypherToken& t = out.emplace_back();
    t.kind = kind;
    return t;
  }
  void single(std::vector<CypherToken>& out, TokenKind kind) {
    add(out, kind);
    ++pos_;
  }
  void double_char(std::vector<CypherToken>& out, TokenKind kind) {
    add(out, kind);
    pos_ += 2;
  }

  // Leaves pos_ on the newline, or at the end when the comment is on the last line.
  void skip_comment() {
    size_t nl = text_.find('\n', pos_);
    pos_ = nl == std::string_view::npos ? text_.size() : nl;
  }

  // For example, a two-byte character is quoted whole and reported at its character position, not
  // its byte offset.
  util::Error unexpected_character() const {
    // The whole UTF-8 sequence of the character, bounded by the text.
    size_t end = text_scan::utf8_char_end(text_, pos_);
    return util::value_error(fmt::format("Unexpected character '{}' at position {}",
                                         text_.substr(pos_, end - pos_), char_pos(pos_)));
  }

  // The token is added first and its text filled in place; scanning starts after the opening quote
  // and resumes where read_quoted says.
  void read_string(std::vector<CypherToken>& out, char quote) {
    CypherToken& t = add(out, TokenKind::StringLit);
    // A backslash that ends the text stays itself.
    pos_ = text_scan::read_quoted(text_, pos_ + 1, quote, text_scan::FinalBackslash::Keep, t.text);
  }

  // A $ with no word after it, as in "$ x" or a trailing "$", is an error; the name is kept
  // without the $.
  util::Status read_parameter(std::vector<CypherToken>& out) {
    size_t start = pos_ + 1;
    size_t end = text_scan::word_end(text_, start);
    if (end == start) {
      return util::value_error(
          fmt::format("Expected parameter name after '$' at position {}", char_pos(start)));
    }
    add(out, TokenKind::Parameter).text.assign(text_.substr(start, end - start));
    pos_ = end;
    return {};
  }

  // An unclosed backquote takes the rest of the text as the name, and `` gives an empty name.
  // Backquoted words never go through keyword_kind, so `MATCH` stays an Identifier.
  void read_backquoted(std::vector<CypherToken>& out) {
    size_t start = pos_ + 1;
    size_t close = text_.find('`', start);
    size_t end = close == std::string_view::npos ? text_.size() : close;
    add(out, TokenKind::Identifier).text.assign(text_.substr(start, end - start));
    pos_ = close == std::string_view::npos ? text_.size() : close + 1;
  }

  util::Status read_number(std::vector<CypherToken>& out) {
    size_t start = pos_;
    pos_ = text_scan::digits_end(text_, pos_);
    bool is_float = false;
    // A dot counts as a decimal point only when a digit follows: 1..3 reads IntLit(1), DotDot,
    // IntLit(3), while 1.5 reads FloatLit(1.5). No exponent is read, so 1e3 gives IntLit(1) and
    // scanning continues at the e.
    if (peek(0) == '.' && is_digit(peek(1))) {
      is_float = true;
      pos_ = text_scan::digits_end(text_, pos_ + 1);
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    if (is_float) {
      double v = 0;
      // The shared reader gives infinity for a value beyond the double range.
      if (!values::parse_float(digits, &v)) {
        return util::value_error(fmt::format("Invalid float: {}", digits));
      }
      add(out, TokenKind::FloatLit).float_value = v;
      return {};
    }
    int64_t v = 0;
    // A digit run that the reader rejects is an error, not a wrapped or clamped value.
    if (!values::parse_int(digits, &v)) {
      return util::value_error(fmt::format("Invalid integer: {}", digits));
    }
    add(out, TokenKind::IntLit).int_value = v;
    return {};
  }

  // Keywords match in any letter case and carry no text; a longer word such as MATCHES is an
  // Identifier spelled as written.
  void read_word(std::vector<CypherToken>& out) {
    size_t start = pos_;
    pos_ = text_scan::word_end(text_, pos_);
    std::string_view word = text_.substr(start, pos_ - start);
    TokenKind kind;
    if (keyword_kind(word, &kind)) {
      add(out, kind);
      return;
    }
    add(out, TokenKind::Identifier).text.assign(word);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

// Each call scans with a fresh Tokenizer; on the first error the tokens read so far are dropped
// and only the error is returned.
util::Result<std::vector<CypherToken>> tokenize_cypher(std::string_view text) {
  return Tokenizer(text).run();
}

}  // namespace mavel::cypher::tokenizer
