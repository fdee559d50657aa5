// Text forms of values: the debug text, the listing text and the float forms
// (debug, display, compact, two decimals).
//
// Every float form starts from the shortest round-trip digits that
// std::to_chars gives in scientific notation and lays them out by hand, so no
// form ever shows the exact binary expansion by accident.

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <system_error>

#include "datatypes/values/internal.h"
#include "datatypes/values/values.h"
#include "util/text_scan.h"

namespace mavel::values {
namespace {

// Shortest round-trip digits: |x| = d1.d2...dn * 10^exp10.
struct Digits {
  char buf[32];
  int len = 0;
  int exp10 = 0;
  bool negative = false;
};

Digits shortest_digits(double x) {
  char tmp[40];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, x, std::chars_format::scientific);
  Digits d;
  const char* p = tmp;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.buf[d.len++] = *p;
  }
  int exp = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exp);
  d.exp10 = exp;
  return d;
}

// Plain notation of the digits; no point when there is no fraction.
void append_plain(std::string& out, const Digits& d) {
  if (d.negative) out += '-';
  if (d.exp10 < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.exp10 - 1), '0');
    out.append(d.buf, d.len);
    return;
  }
  const int int_len = d.exp10 + 1;
  if (d.len <= int_len) {
    out.append(d.buf, d.len);
    out.append(static_cast<size_t>(int_len - d.len), '0');
    return;
  }
  out.append(d.buf, int_len);
  out += '.';
  out.append(d.buf + int_len, d.len - int_len);
}

// A finite x in plain notation from 1e-4 up to 1e16 (with ".0" when whole),
// else as d[.ddd]e and the exponent: signed and of two digits at least in
// the interpreter's form ("e+16", "e-05"), else bare ("e16", "e-5").
enum class Exponent : bool { Bare, Interpreter };
void append_shortest(std::string& out, double x, Exponent exponent) {
  const Digits d = shortest_digits(x);
  const double mag = std::fabs(x);
  if (mag == 0 || (mag >= 1e-4 && mag < 1e16)) {
    append_plain(out, d);
    if (d.len <= d.exp10 + 1) out += ".0";
    return;
  }
  if (d.negative) out += '-';
  out += d.buf[0];
  if (d.len > 1) {
    out += '.';
    out.append(d.buf + 1, d.len - 1);
  }
  if (exponent == Exponent::Interpreter) {
    fmt::format_to(std::back_inserter(out), "e{:+03d}", d.exp10);
  } else {
    fmt::format_to(std::back_inserter(out), "e{}", d.exp10);
  }
}

// NaN and the infinities, shared by every float form; false for finite x.
bool append_special(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
  } else if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
  } else {
    return false;
  }
  return true;
}

bool is_printable(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return c == ' ';
    default:
      return true;
  }
}

void append_escaped_char(std::string& out, UChar32 c, std::string_view raw) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7f) {
    out += static_cast<char>(c);
  } else if (c >= 0x80 && is_printable(c) && !u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
    out.append(raw);
  } else {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(c));
  }
}

// Rounds the exact fixed text "[-]I.FFFF..." to two decimals, ties to even.
std::string round_two_decimals(const char* begin, const char* end) {
  std::string s(begin, end);
  size_t dot = s.find('.');
  if (dot == std::string::npos) return s + ".00";
  bool up = false;
  if (s.size() > dot + 3) {
    const char first = s[dot + 3];
    const bool rest_nonzero = s.find_first_not_of('0', dot + 4) != std::string::npos;
    up = first > '5' || (first == '5' && (rest_nonzero || (s[dot + 2] - '0') % 2 == 1));
    s.resize(dot + 3);
  }
  s.append(dot + 3 - s.size(), '0');
  if (!up) return s;
  size_t i = s.size();
  while (i-- > 0) {
    if (s[i] == '.') continue;
    if (s[i] == '-') break;
    if (s[i] != '9') {
      ++s[i];
      return s;
    }
    s[i] = '0';
  }
  // Every digit carried: a new leading 1 after the sign.
  s.insert(s[0] == '-' ? 1 : 0, 1, '1');
  return s;
}

}  // namespace

std::string float_debug_text(double x) {
  std::string out;
  if (!append_special(out, x)) append_shortest(out, x, Exponent::Bare);
  return out;
}

std::string float_repr_text(double x) {
  if (std::isnan(x)) return "nan";
  std::string out;
  if (!append_special(out, x)) append_shortest(out, x, Exponent::Interpreter);
  return out;
}

std::string float_display_text(double x) {
  std::string out;
  if (!append_special(out, x)) append_plain(out, shortest_digits(x));
  return out;
}

std::string float_compact_text(double x) {
  std::string out;
  if (append_special(out, x)) return out;
  const Digits d = shortest_digits(x);
  append_plain(out, d);
  if (d.len <= d.exp10 + 1) out += ".0";
  return out;
}

std::string float_two_decimals(double x) {
  std::string special;
  if (append_special(special, x)) return special;
  // A double with k fractional bits has exactly k fractional decimal digits,
  // so this precision prints its exact binary value.
  int exp2 = 0;
  std::frexp(x, &exp2);
  const int frac_bits = x == 0 ? 0 : std::min(1074, std::max(0, 53 - exp2));
  char buf[1500];
  auto res =
      std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, std::max(frac_bits, 3));
  return round_two_decimals(buf, res.ptr);
}

std::string escape_debug_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const int len = internal::decode_utf8(bytes, s.size(), i, &c);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // a stray byte shows as U+FFFD
      ++i;
      continue;
    }
    append_escaped_char(out, static_cast<UChar32>(c), s.substr(i, len));
    i += static_cast<size_t>(len);
  }
  return out;
}

void append_debug_text(std::string& out, const Value& v) {
  const Value::Kind k = v.kind();
  out += kind_name(k);
  switch (k) {
    case Value::Kind::UniqueId:
      fmt::format_to(std::back_inserter(out), "({})", v.as_unique_id());
      return;
    case Value::Kind::Int64:
      fmt::format_to(std::back_inserter(out), "({})", v.as_int64());
      return;
    case Value::Kind::Float64:
      out += '(' + float_debug_text(v.as_float64()) + ')';
      return;
    case Value::Kind::String:
      out += "(\"" + escape_debug_text(v.as_string()) + "\")";
      return;
    case Value::Kind::Boolean:
      out += v.as_bool() ? "(true)" : "(false)";
      return;
    case Value::Kind::DateTime:
      out += '(' + format_date(v.as_date()) + ')';
      return;
    case Value::Kind::Null:
      return;
  }
}

std::string Value::debug_text() const {
  std::string out;
  append_debug_text(out, *this);
  return out;
}

std::string format_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::UniqueId:
      return fmt::format("{}", v.as_unique_id());
    case Value::Kind::Int64:
      return fmt::format("{}", v.as_int64());
    case Value::Kind::Float64:
      return std::isnan(v.as_float64()) ? "NULL" : float_two_decimals(v.as_float64());
    case Value::Kind::String:
      return fmt::format("\"{}\"", v.as_string());
    case Value::Kind::Boolean:
      return v.as_bool() ? "true" : "false";
    case Value::Kind::DateTime:
      return '"' + format_date(v.as_date()) + '"';
    case Value::Kind::Null:
      break;
  }
  return "NULL";
}

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  if (is_ascii(text)) {
    return text_scan::ascii_lower(text);
  }
  to_icu(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string unicode_upper(std::string_view text) {
  std::string out;
  if (is_ascii(text)) {
    return text_scan::ascii_upper(text);
  }
  to_icu(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace mavel::values
