// The one float reader, the one integer reader, the exact float-to-integer
// check, and the strict UTF-8 validator with its fault description.

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "datatypes/values/internal.h"
#include "datatypes/values/values.h"
#include "util/text_scan.h"

namespace mavel::values {
namespace {

size_t count_digits(std::string_view s, size_t i) {
  size_t n = 0;
  while (i + n < s.size() && s[i + n] >= '0' && s[i + n] <= '9') ++n;
  return n;
}

// Checks the decimal grammar `digits [. digits*] | . digits` followed by an
// optional exponent, over the whole text (sign already removed).
bool is_decimal_text(std::string_view s) {
  size_t i = count_digits(s, 0);
  const size_t int_digits = i;
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    frac_digits = count_digits(s, i + 1);
    i += 1 + frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t exp_digits = count_digits(s, i);
    if (exp_digits == 0) return false;
    i += exp_digits;
  }
  return i == s.size();
}

// For a text the reader found out of range: true when its magnitude is large
// (overflow to infinity), false when small (underflow to zero).
bool is_overflow(std::string_view s) {
  int64_t magnitude = 0;  // decimal exponent of the first significant digit
  size_t i = 0;
  while (i < s.size() && s[i] == '0') ++i;
  const size_t int_sig = count_digits(s, i);
  i += int_sig;
  if (int_sig > 0) {
    magnitude = static_cast<int64_t>(int_sig) - 1;
  } else if (i < s.size() && s[i] == '.') {
    ++i;
    size_t zeros = 0;
    while (i + zeros < s.size() && s[i + zeros] == '0') ++zeros;
    magnitude = -static_cast<int64_t>(zeros) - 1;
  }
  const size_t e = s.find_first_of("eE");
  if (e == std::string_view::npos) return magnitude >= 0;
  size_t j = e + 1;
  const bool neg = s[j] == '-';
  if (s[j] == '+' || s[j] == '-') ++j;
  int64_t exp = 0;
  for (; j < s.size(); ++j) exp = std::min<int64_t>(exp * 10 + (s[j] - '0'), 1'000'000'000);
  return magnitude + (neg ? -exp : exp) >= 0;
}

// Rust-compatible UTF-8 fault: bytes valid before it and the length of the
// bad sequence (0 when the input ends inside a sequence).
struct Utf8Fault {
  size_t valid_up_to;
  int error_len;
};

bool is_cont(uint8_t b) { return text_scan::is_utf8_continuation(static_cast<char>(b)); }

int sequence_width(uint8_t b0) {
  if (b0 >= 0xC2 && b0 <= 0xDF) return 2;
  if (b0 >= 0xE0 && b0 <= 0xEF) return 3;
  if (b0 >= 0xF0 && b0 <= 0xF4) return 4;
  return 0;
}

// The second byte's range rules out overlong forms, surrogates and code
// points above U+10FFFF.
bool second_byte_ok(uint8_t b0, uint8_t b1) {
  switch (b0) {
    case 0xE0:
      return b1 >= 0xA0 && b1 <= 0xBF;
    case 0xED:
      return b1 >= 0x80 && b1 <= 0x9F;
    case 0xF0:
      return b1 >= 0x90 && b1 <= 0xBF;
    case 0xF4:
      return b1 >= 0x80 && b1 <= 0x8F;
    default:
      return is_cont(b1);
  }
}

// Checks the sequence that starts at s[i] (a byte >= 0x80). Returns its
// length when valid, -k for a bad sequence of k bytes, 0 when the input ends
// inside the sequence.
int check_sequence(const uint8_t* s, size_t n, size_t i) {
  const int width = sequence_width(s[i]);
  if (width == 0) return -1;
  for (int k = 1; k < width; ++k) {
    if (i + k >= n) return 0;
    const bool ok = k == 1 ? second_byte_ok(s[i], s[i + 1]) : is_cont(s[i + k]);
    if (!ok) return -k;
  }
  return width;
}

bool find_utf8_fault(std::string_view text, Utf8Fault* fault) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int len = check_sequence(s, n, i);
    if (len > 0) {
      i += static_cast<size_t>(len);
      continue;
    }
    *fault = Utf8Fault{i, -len};
    return true;
  }
  return false;
}

}  // namespace

namespace internal {

int decode_utf8(const uint8_t* s, size_t n, size_t i, char32_t* cp) {
  if (s[i] < 0x80) {
    *cp = s[i];
    return 1;
  }
  const int len = check_sequence(s, n, i);
  if (len <= 0) return 0;
  static constexpr uint8_t kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t c = s[i] & kLeadMask[len];
  for (int k = 1; k < len; ++k) c = (c << 6) | (s[i + k] & 0x3F);
  *cp = c;
  return len;
}

}  // namespace internal

bool parse_float(std::string_view text, double* out) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (text_scan::ascii_iequals(s, "inf") || text_scan::ascii_iequals(s, "infinity")) {
    *out = negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
    return true;
  }
  if (text_scan::ascii_iequals(s, "nan")) {
    *out = negative ? -std::numeric_limits<double>::quiet_NaN()
                    : std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (!is_decimal_text(s)) return false;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    v = is_overflow(s) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return false;
  }
  *out = negative ? -v : v;
  return true;
}

bool parse_int(std::string_view text, int64_t* out) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return false;
  }
  if (text.empty()) return false;
  int64_t v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
  *out = v;
  return true;
}

bool float_to_int64_exact(double x, int64_t* out) {
  // 2^63 is exact as a double; every double below it in magnitude is in range.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(x) || x < -kLimit || x >= kLimit || std::trunc(x) != x) return false;
  *out = static_cast<int64_t>(x);
  return true;
}

bool is_valid_utf8(std::string_view s) {
  Utf8Fault fault;
  return !find_utf8_fault(s, &fault);
}

std::string utf8_error(std::string_view s) {
  Utf8Fault fault;
  if (!find_utf8_fault(s, &fault)) return {};
  if (fault.error_len == 0) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", fault.valid_up_to);
  }
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault.error_len,
                     fault.valid_up_to);
}

}  // namespace mavel::values
