#include "graph/spatial/wkt_bounds.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "graph/spatial/wkt.h"

namespace mavel::spatial {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads a plain decimal number (see plain_decimal_length) at text[i], leaving i after it;
// false when the text there is not of that form or not a finite double.
bool read_plain_decimal(std::string_view text, size_t& i, double* out) {
  const size_t length = plain_decimal_length(text.substr(i));
  if (length == 0) return false;
  // from_chars takes no '+'; the form was checked above.
  const size_t from = text[i] == '+' ? i + 1 : i;
  i += length;
  const auto [end, ec] = std::from_chars(text.data() + from, text.data() + i, *out);
  return ec == std::errc() && end == text.data() + i && std::isfinite(*out);
}

}  // namespace

std::optional<Bounds> plain_wkt_bounds(std::string_view text) {
  size_t i = 0;
  // The type words.
  while (i < text.size() && (is_letter(text[i]) || is_blank(text[i]))) ++i;
  if (i == 0 || i == text.size() || text[i] != '(') return std::nullopt;
  Bounds box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  bool any = false;
  int position = 0;  // of the next number within its coordinate
  while (i < text.size()) {
    const char c = text[i];
    if (c == '(' || c == ',') {
      // A coordinate ended with fewer than two numbers: not the plain form.
      if (position == 1) return std::nullopt;
      position = 0;
      ++i;
    } else if (c == ')' || is_blank(c)) {
      if (c == ')' && position == 1) return std::nullopt;
      ++i;
    } else {
      double v = 0;
      if (!read_plain_decimal(text, i, &v)) return std::nullopt;
      // Numbers are set apart by blanks or delimiters.
      if (i < text.size() && !is_blank(text[i]) && text[i] != ',' && text[i] != ')' &&
          text[i] != '(') {
        return std::nullopt;
      }
      if (position == 0) {
        box.min_x = std::min(box.min_x, v);
        box.max_x = std::max(box.max_x, v);
      } else if (position == 1) {
        box.min_y = std::min(box.min_y, v);
        box.max_y = std::max(box.max_y, v);
        any = true;
      }
      ++position;
    }
  }
  if (!any || position == 1) return std::nullopt;
  return box;
}

}  // namespace mavel::spatial
