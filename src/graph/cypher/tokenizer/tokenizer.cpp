#include "graph/cypher/tokenizer/tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "datatypes/values/values.h"

namespace mavel::cypher::tokenizer {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }

struct Keyword {
  std::string_view word;
  TokenKind kind;
};

// The keyword words (upper case) by first letter: 43 words, at most six per letter.
struct Bucket {
  Keyword words[6];
  size_t count;
};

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

constexpr auto make_buckets() {
  std::array<Bucket, 26> out{};
  for (int i = 0; i < 26; ++i) out[static_cast<size_t>(i)] = bucket(static_cast<char>('A' + i));
  return out;
}
constexpr std::array<Bucket, 26> kBuckets = make_buckets();
constexpr size_t kLongestKeyword = 10;

// The keyword kind of a word (any letter case), or false.
bool keyword_kind(std::string_view word, TokenKind* out) {
  if (word.size() < 2 || word.size() > kLongestKeyword) return false;
  char upper[kLongestKeyword];
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (upper[0] < 'A' || upper[0] > 'Z') return false;
  const Bucket& b = kBuckets[static_cast<size_t>(upper[0] - 'A')];
  for (size_t i = 0; i < b.count; ++i) {
    const Keyword& k = b.words[i];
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
        case '-':
          single(out, TokenKind::Dash);
          continue;
        case '/':
          if (peek(1) == '/') {
            skip_comment();
          } else {
            single(out, TokenKind::Slash);
          }
          continue;
        case '.':
          if (peek(1) == '.') {
            double_char(out, TokenKind::DotDot);
          } else if (is_digit(peek(1))) {
            MG_RETURN_IF_ERROR(read_number(out));
          } else {
            single(out, TokenKind::Dot);
          }
          continue;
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
        case '!':
          if (peek(1) == '=') {
            double_char(out, TokenKind::NotEquals);
            continue;
          }
          return util::value_error(fmt::format(
              "Unexpected character '!' at position {}. Did you mean '!='?", char_pos(pos_)));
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
  char peek(size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool at(size_t i) const { return i < text_.size(); }

  // The character index of a byte offset: every byte that does not continue a UTF-8
  // sequence starts a character. Only error paths call this.
  size_t char_pos(size_t byte_pos) const {
    size_t n = 0;
    for (size_t i = 0; i < byte_pos && i < text_.size(); ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++n;
    }
    return n;
  }

  // Tokens are built in place in the list (a moved token would copy its text buffer).
  static CypherToken& add(std::vector<CypherToken>& out, TokenKind kind) {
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

  void skip_comment() {
    size_t nl = text_.find('\n', pos_);
    pos_ = nl == std::string_view::npos ? text_.size() : nl;
  }

  util::Error unexpected_character() const {
    // The whole UTF-8 sequence of the character, bounded by the text.
    auto lead = static_cast<unsigned char>(text_[pos_]);
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    size_t end = pos_ + 1;
    while (end < text_.size() && end < pos_ + len &&
           (static_cast<unsigned char>(text_[end]) & 0xC0) == 0x80) {
      ++end;
    }
    return util::value_error(fmt::format("Unexpected character '{}' at position {}",
                                         text_.substr(pos_, end - pos_), char_pos(pos_)));
  }

  void read_string(std::vector<CypherToken>& out, char quote) {
    CypherToken& t = add(out, TokenKind::StringLit);
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        break;
      }
      if (c == '\\') {
        if (!at(pos_ + 1)) {  // a backslash that ends the text stays itself
          t.text.push_back('\\');
          ++pos_;
          break;
        }
        char e = text_[pos_ + 1];
        switch (e) {
          case 'n':
            t.text.push_back('\n');
            break;
          case 'r':
            t.text.push_back('\r');
            break;
          case 't':
            t.text.push_back('\t');
            break;
          default:
            t.text.push_back(e);
            break;
        }
        pos_ += 2;
        continue;
      }
      t.text.push_back(c);
      ++pos_;
    }
  }

  util::Status read_parameter(std::vector<CypherToken>& out) {
    size_t start = pos_ + 1;
    size_t end = start;
    while (end < text_.size() && is_word_char(text_[end])) ++end;
    if (end == start) {
      return util::value_error(
          fmt::format("Expected parameter name after '$' at position {}", char_pos(start)));
    }
    add(out, TokenKind::Parameter).text.assign(text_.substr(start, end - start));
    pos_ = end;
    return {};
  }

  void read_backquoted(std::vector<CypherToken>& out) {
    size_t start = pos_ + 1;
    size_t close = text_.find('`', start);
    size_t end = close == std::string_view::npos ? text_.size() : close;
    add(out, TokenKind::Identifier).text.assign(text_.substr(start, end - start));
    pos_ = close == std::string_view::npos ? text_.size() : close + 1;
  }

  util::Status read_number(std::vector<CypherToken>& out) {
    size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    bool is_float = false;
    if (peek(0) == '.' && is_digit(peek(1))) {
      is_float = true;
      ++pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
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
    if (!values::parse_int(digits, &v)) {
      return util::value_error(fmt::format("Invalid integer: {}", digits));
    }
    add(out, TokenKind::IntLit).int_value = v;
    return {};
  }

  void read_word(std::vector<CypherToken>& out) {
    size_t start = pos_;
    while (pos_ < text_.size() && is_word_char(text_[pos_])) ++pos_;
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

util::Result<std::vector<CypherToken>> tokenize_cypher(std::string_view text) {
  return Tokenizer(text).run();
}

}  // namespace mavel::cypher::tokenizer
