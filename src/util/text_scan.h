#pragma once
// Byte-level scanning shared by the query and pattern tokenizers and by the
// places that cut or count UTF-8 text: the ASCII character classes, digit and
// word runs, quoted strings with backslash escapes, and UTF-8 character
// boundaries. Positions are byte offsets into the scanned text.

#include <cstddef>
#include <string>
#include <string_view>

namespace mavel::text_scan {

// ASCII case folding; other bytes pass through unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// True when `a` and `b` are equal up to ASCII letter case.
bool ascii_iequals(std::string_view a, std::string_view b);

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_word_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }

// The end of the run of digits that starts at `pos` (`pos` itself when none).
inline size_t digits_end(std::string_view text, size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  return pos;
}
// The end of the run of word characters (letters, digits, '_') from `pos`.
inline size_t word_end(std::string_view text, size_t pos) {
  while (pos < text.size() && is_word_char(text[pos])) ++pos;
  return pos;
}

// What a backslash that ends the text (an unterminated string) becomes.
enum class FinalBackslash : bool { Keep, Drop };

// Reads a quoted string whose opening quote stands just before `pos`, up to
// the next unescaped `quote` or the end of the text (an unterminated string is
// no error). "\n", "\r" and "\t" are the control characters; a backslash
// before any other byte gives that byte. Appends the string to `out` and
// returns the offset just past the closing quote (the text size when none).
size_t read_quoted(std::string_view text, size_t pos, char quote, FinalBackslash final_backslash,
                   std::string& out);

// True for a byte that continues a UTF-8 sequence rather than starting one.
constexpr bool is_utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
// The length a UTF-8 sequence announces by its first byte: 1 for ASCII and
// for a byte that cannot start a sequence, else 2, 3 or 4.
constexpr size_t utf8_lead_length(char c) {
  auto b = static_cast<unsigned char>(c);
  return b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}
// The end of the character that starts at `pos`: its announced length, cut
// short at the text's end or at a byte that does not continue it.
size_t utf8_char_end(std::string_view text, size_t pos);
// The character index of byte offset `pos`: the number of bytes before it
// (within the text) that start a character.
size_t utf8_char_index(std::string_view text, size_t pos);
// The largest offset <= `pos` that does not fall inside a UTF-8 sequence (0
// at the least), so a text cut there keeps whole characters.
size_t utf8_floor(std::string_view text, size_t pos);

}  // namespace mavel::text_scan
