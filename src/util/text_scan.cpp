/*
 * Wraps absl's ASCII case folding and case-insensitive comparison for std::string_view, and
 * implements the quoted-string reader and three UTF-8 position helpers.
 */
#include "util/text_scan.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"

namespace mavel::text_scan {
namespace {

// absl's string_view is its own type in this build.
absl::string_view view(std::string_view s) { return {s.data(), s.size()}; }

}  // namespace

std::string ascii_lower(std::string_view text) { return absl::AsciiStrToLower(view(text)); }

std::string ascii_upper(std::string_view text) { return absl::AsciiStrToUpper(view(text)); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  return absl::EqualsIgnoreCase(view(a), view(b));
}

size_t read_quoted(std::string_view text, size_t pos, char quote, FinalBackslash final_backslash,
                   std::string& out) {
  while (pos < text.size()) {
    // Example: with quote '"' and pos 0 over the text ab\"c"x, the bytes appended are ab"c and the
    // return value is 6.
    char c = text[pos++];
    if (c == quote) break;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (pos >= text.size()) {
      if (final_backslash == FinalBackslash::Keep) out.push_back('\\');
      break;
    }
    char e = text[pos++];
    out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
  }
  return pos;
}

size_t utf8_char_end(std::string_view text, size_t pos) {
  // pos must be below the text size. A lead byte of 0xE2 followed by 'a' gives pos + 1, because
  // 'a' does not continue the sequence.
  const size_t limit = pos + utf8_lead_length(text[pos]);
  size_t end = pos + 1;
  while (end < text.size() && end < limit && is_utf8_continuation(text[end])) ++end;
  return end;
}

size_t utf8_char_index(std::string_view text, size_t pos) {
  size_t n = 0;
  // Only lead bytes are counted, so a three-byte character adds one. A pos past the end counts the
  // whole text.
  for (size_t i = 0; i < pos && i < text.size(); ++i) {
    if (!is_utf8_continuation(text[i])) ++n;
  }
  return n;
}

size_t utf8_floor(std::string_view text, size_t pos) {
  while (pos > 0 && pos < text.size() && is_utf8_continuation(text[pos])) --pos;
  return pos;
}

}  // namespace mavel::text_scan
