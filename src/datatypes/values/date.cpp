// Calendar dates and time stamps: the year-month-day text form, its parser,
// and the UTC time stamp of the reports.
//
// Day numbers are converted with the proleptic Gregorian civil-date formulas
// in 64-bit arithmetic, so every int32 day count formats without overflow.

#include <fmt/format.h>

#include "datatypes/values/values.h"

namespace mavel::values {
namespace {

constexpr int kMinYear = -32767;  // the range of std::chrono::year
constexpr int kMaxYear = 32767;

// Parser error texts of the calendar-date reader.
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kTooShort = "premature end of input";
constexpr const char* kTooLong = "trailing input";

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Rounds toward minus infinity where / truncates toward zero: floor_div(-1, 400) is 0 - 1 = -1, so
// counts before the epoch fall in the earlier era.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

Civil civil_from_days(int64_t z) {
  // Counting from a March 1 puts any leap day last in the computed year. Day 0 traces to era 4,
  // doe 135080, yoe 369, doy 306, mp 10, which gives 1970-01-01.
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts months from March: 0..9 are March to December, 10 and 11 are January and February of
  // the next year, hence the (m <= 2) added to the year below.
  const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2), m, d};
}

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year before in the March-based count, so March 1 gives doy
  // 0.
  y -= m <= 2;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Only zero remainders are tested, so negative years work too: 0 and -4 are leap years, -100 is
// not.
bool is_leap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1..12 to index kDays; from_ymd checks the month before it calls this.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

void append_date(std::string& out, int64_t days) {
  const Civil c = civil_from_days(days);
  // Years 0..9999 get four digits; any other year carries a sign within width 5, so -1 prints
  // "-0001-..." and 10000 prints "+10000-...".
  if (c.year >= 0 && c.year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}", c.year, c.month, c.day);
  } else {
    fmt::format_to(std::back_inserter(out), "{:+05}-{:02}-{:02}", c.year, c.month, c.day);
  }
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void skip_spaces(std::string_view& s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
}

// Reads min 1 and at most `max_digits` decimal digits.
const char* scan_number(std::string_view& s, size_t max_digits, int64_t* out) {
  // On any error s keeps its position. No digit gives kInvalid, and reading stops after
  // max_digits, so with a limit of 4 the text "12345-01-01" leaves "5" for scan_dash, which
  // rejects it.
  if (s.empty()) return kTooShort;
  int64_t n = 0;
  size_t i = 0;
  for (; i < s.size() && i < max_digits; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') break;
    // Tested before multiplying, so n itself never overflows int64.
    if (n > (INT64_MAX - (c - '0')) / 10) return kOutOfRange;
    n = n * 10 + (c - '0');
  }
  if (i == 0) return kInvalid;
  s.remove_prefix(i);
  *out = n;
  return nullptr;
}

// A year: four digits at most without a sign, any number with one.
const char* scan_year(std::string_view& s, int64_t* year) {
  skip_spaces(s);
  // No space may come between the sign and its digits; "-0" reads as year 0.
  if (s.empty() || (s.front() != '-' && s.front() != '+')) return scan_number(s, 4, year);
  const bool negative = s.front() == '-';
  s.remove_prefix(1);
  if (const char* err = scan_number(s, SIZE_MAX, year)) return err;
  if (negative) *year = -*year;
  return nullptr;
}

const char* scan_dash(std::string_view& s) {
  skip_spaces(s);
  if (s.empty()) return kTooShort;
  if (s.front() != '-') return kInvalid;
  s.remove_prefix(1);
  return nullptr;
}

const char* scan_part(std::string_view& s, int64_t lo, int64_t hi, int64_t* out) {
  skip_spaces(s);
  if (const char* err = scan_number(s, 2, out)) return err;
  return *out < lo || *out > hi ? kOutOfRange : nullptr;
}

const char* scan_date(std::string_view s, Date* out) {
  int64_t year = 0, month = 0, day = 0;
  if (const char* err = scan_year(s, &year)) return err;
  // Checked here because the int cast below would otherwise wrap a huge year, such as 2^32 + 2024,
  // into an accepted one before from_ymd sees it.
  if (year < INT32_MIN || year > INT32_MAX) return kOutOfRange;
  if (const char* err = scan_dash(s)) return err;
  if (const char* err = scan_part(s, 1, 12, &month)) return err;
  if (const char* err = scan_dash(s)) return err;
  // Any day up to 31 passes here whatever the month; from_ymd then rejects 2023-02-29 as out of
  // range. One-digit parts such as "2024-1-5" are accepted.
  if (const char* err = scan_part(s, 1, 31, &day)) return err;
  skip_spaces(s);
  if (!s.empty()) return kTooLong;
  if (!Date::from_ymd(static_cast<int>(year), static_cast<unsigned>(month),
                      static_cast<unsigned>(day), out)) {
    return kOutOfRange;
  }
  return nullptr;
}

}  // namespace

bool Date::from_ymd(int year, unsigned month, unsigned day, Date* out) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) return false;
  // On failure *out is left untouched. With years within ±32767 the day count stays far inside
  // int32.
  if (day < 1 || day > days_in_month(year, month)) return false;
  out->days = static_cast<int32_t>(days_from_civil(year, month, day));
  return true;
}

std::string format_date(Date d) {
  std::string out;
  append_date(out, d.days);
  return out;
}

util::Result<Date> parse_date(std::string_view text) {
  Date d;
  if (const char* err = scan_date(text, &d)) return util::make_error(err);
  return d;
}

std::string format_timestamp(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  constexpr int64_t kNsPerDay = 86'400'000'000'000;
  const int64_t ns = t.time_since_epoch().count();
  // Floor division keeps in_day within [0, kNsPerDay): ns = -1 gives days -1 and in_day kNsPerDay
  // - 1, printed as 1969-12-31T23:59:59.999999999+00:00.
  const int64_t days = floor_div(ns, kNsPerDay);
  const int64_t in_day = ns - days * kNsPerDay;
  const int64_t secs = in_day / 1'000'000'000;
  const int64_t frac = in_day % 1'000'000'000;
  std::string out;
  append_date(out, days);
  fmt::format_to(std::back_inserter(out), "T{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60,
                 secs % 60);
  // The fraction takes the fewest of 3, 6 or 9 digits that show it exactly, and none when zero:
  // 500,000,000 ns prints ".500" and 2,000 ns prints ".000002".
  if (frac % 1'000'000 == 0) {
    if (frac != 0) fmt::format_to(std::back_inserter(out), ".{:03}", frac / 1'000'000);
  } else if (frac % 1000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", frac / 1000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", frac);
  }
  out += "+00:00";
  return out;
}

}  // namespace mavel::values
