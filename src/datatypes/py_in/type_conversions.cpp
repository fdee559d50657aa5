#include "datatypes/py_in/type_conversions.h"

// clang-format off
#include <Python.h>
#include <datetime.h>
// clang-format on

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "datatypes/py_in/py_in.h"
#include "util/text_scan.h"

namespace mavel::type_conversions {

namespace {

// Set when a text could not be encoded as UTF-8; read and reset by
// take_lone_surrogate().
thread_local bool t_lone_surrogate = false;

bool has_index(PyObject* obj) {
  PyNumberMethods* nm = Py_TYPE(obj)->tp_as_number;
  return nm != nullptr && nm->nb_index != nullptr;
}

// An integer cell (int, or __index__) as a signed 64-bit value. `fits` is
// false for an integer outside that range; the result is nullopt (with no
// error left set) when the cell is not an integer at all.
struct IntCell {
  int64_t value = 0;
  bool fits = false;
};
std::optional<IntCell> read_int(PyObject* cell) {
  if (!PyLong_Check(cell) && !has_index(cell)) return std::nullopt;
  PyObject* as_long = PyLong_Check(cell) ? Py_NewRef(cell) : PyNumber_Index(cell);
  if (as_long == nullptr) {
    py_in::discard_error();
    return std::nullopt;
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(as_long, &overflow);
  Py_DECREF(as_long);
  if (v == -1 && PyErr_Occurred()) {
    py_in::discard_error();
    return std::nullopt;
  }
  return IntCell{static_cast<int64_t>(v), overflow == 0};
}

// The interpreter's float of a cell (float, __float__, __index__), or
// nullopt with no error left set.
std::optional<double> read_float(PyObject* cell) {
  if (PyFloat_Check(cell)) return PyFloat_AS_DOUBLE(cell);
  PyNumberMethods* nm = Py_TYPE(cell)->tp_as_number;
  if (!PyLong_Check(cell) &&
      (nm == nullptr || (nm->nb_float == nullptr && nm->nb_index == nullptr))) {
    return std::nullopt;
  }
  double v = PyFloat_AsDouble(cell);
  if (v == -1.0 && PyErr_Occurred()) {
    py_in::discard_error();
    return std::nullopt;
  }
  return v;
}

// The UTF-8 of a str cell (or subclass, read without calling __str__), or
// nullopt when the cell is not a str or does not encode.
std::optional<std::string_view> read_text(PyObject* cell) {
  if (!PyUnicode_Check(cell)) return std::nullopt;
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(cell, &len);
  if (utf8 == nullptr) {
    // A str fails to encode as UTF-8 only for lone surrogates.
    if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) t_lone_surrogate = true;
    py_in::discard_error();
    return std::nullopt;
  }
  return std::string_view(utf8, static_cast<size_t>(len));
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..max_digits digits after optional leading blanks.
bool scan_digits(std::string_view& s, size_t max_digits, int64_t* out) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  size_t n = 0;
  int64_t v = 0;
  while (n < s.size() && n < max_digits && is_digit(s[n])) {
    if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) return false;
    v = v * 10 + (s[n] - '0');
    ++n;
  }
  if (n == 0) return false;
  s.remove_prefix(n);
  *out = v;
  return true;
}

// A year: at most four digits without a sign, any number of digits with one.
bool scan_year(std::string_view& s, int64_t* out) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return scan_digits(s, 4, out);
  const bool negative = s.front() == '-';
  s.remove_prefix(1);
  if (s.empty() || !is_digit(s.front())) return false;
  if (!scan_digits(s, std::numeric_limits<size_t>::max(), out)) return false;
  if (negative) *out = -*out;
  return true;
}

enum class DatePart : uint8_t { Year, Month, Day };

struct DatePattern {
  DatePart parts[3];
  char separator;
};

// %Y-%m-%d, %Y/%m/%d, %d-%m-%Y, %m/%d/%Y, tried in this order.
constexpr DatePattern kDatePatterns[] = {
    {{DatePart::Year, DatePart::Month, DatePart::Day}, '-'},
    {{DatePart::Year, DatePart::Month, DatePart::Day}, '/'},
    {{DatePart::Day, DatePart::Month, DatePart::Year}, '-'},
    {{DatePart::Month, DatePart::Day, DatePart::Year}, '/'},
};

std::optional<values::Date> match_pattern(std::string_view s, const DatePattern& p) {
  int64_t year = 0, month = 0, day = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != p.separator) return std::nullopt;
      s.remove_prefix(1);
    }
    bool ok = false;
    switch (p.parts[i]) {
      case DatePart::Year:
        ok = scan_year(s, &year);
        break;
      case DatePart::Month:
        ok = scan_digits(s, 2, &month);
        break;
      case DatePart::Day:
        ok = scan_digits(s, 2, &day);
        break;
    }
    if (!ok) return std::nullopt;
  }
  if (!s.empty()) return std::nullopt;
  if (year < std::numeric_limits<int>::min() || year > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  values::Date d;
  if (!values::Date::from_ymd(static_cast<int>(year), static_cast<unsigned>(month),
                              static_cast<unsigned>(day), &d)) {
    return std::nullopt;
  }
  return d;
}

bool datetime_api_ready() {
  if (PyDateTimeAPI != nullptr) return true;
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) {
    py_in::discard_error();
    return false;
  }
  return true;
}

// A datetime subclass may keep its date outside the base record (pandas
// Timestamps beyond year 9999 or before year 1 do), so its own year, month
// and day attributes are the truth.
std::optional<values::Date> subclass_date(PyObject* cell) {
  long parts[3];
  static const char* const kNames[3] = {"year", "month", "day"};
  for (int i = 0; i < 3; ++i) {
    PyObject* attr = PyObject_GetAttrString(cell, kNames[i]);
    if (attr == nullptr) {
      py_in::discard_error();
      return std::nullopt;
    }
    // An attribute that is not an int (a subclass may override it) names no
    // date; it must not be read as the -1 that PyLong_AsLong's error gives.
    if (!PyLong_Check(attr)) {
      Py_DECREF(attr);
      return std::nullopt;
    }
    parts[i] = PyLong_AsLong(attr);
    Py_DECREF(attr);
    if (parts[i] == -1 && PyErr_Occurred()) {
      py_in::discard_error();
      return std::nullopt;
    }
  }
  if (parts[0] < INT32_MIN || parts[0] > INT32_MAX || parts[1] < 1 || parts[1] > 12 ||
      parts[2] < 1 || parts[2] > 31) {
    return std::nullopt;
  }
  values::Date d;
  if (!values::Date::from_ymd(static_cast<int>(parts[0]), static_cast<unsigned>(parts[1]),
                              static_cast<unsigned>(parts[2]), &d)) {
    return std::nullopt;
  }
  return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Typed helpers

std::optional<uint32_t> u32_from_text(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && is_digit(digits.front())) {
    uint32_t v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
    if (res.ec == std::errc() && res.ptr == digits.data() + digits.size()) return v;
  }
  double f = 0;
  if (!values::parse_float(text, &f)) return std::nullopt;
  return u32_from_float(f);
}

std::optional<int64_t> i64_from_text(std::string_view text) {
  int64_t v = 0;
  if (values::parse_int(text, &v)) return v;
  double f = 0;
  if (!values::parse_float(text, &f)) return std::nullopt;
  return i64_from_float(f);
}

std::optional<double> f64_from_text(std::string_view text) {
  double f = 0;
  if (!values::parse_float(text, &f)) return std::nullopt;
  return f64_from_float(f);
}

std::optional<bool> bool_from_text(std::string_view text) {
  if (text.size() > 5) return std::nullopt;
  const std::string t = text_scan::ascii_lower(text);
  if (t == "1" || t == "t" || t == "y" || t == "yes" || t == "true") return true;
  if (t == "0" || t == "f" || t == "n" || t == "no" || t == "false") return false;
  return std::nullopt;
}

std::optional<values::Date> date_from_text(std::string_view text) {
  for (const DatePattern& p : kDatePatterns) {
    if (auto d = match_pattern(text, p)) return d;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Python cells

std::optional<uint32_t> to_u32(PyObject* cell) {
  if (cell == Py_None) return std::nullopt;
  if (auto i = read_int(cell); i && i->fits) return u32_from_int(i->value);
  if (auto f = read_float(cell)) return u32_from_float(*f);
  if (auto t = read_text(cell)) return u32_from_text(*t);
  return std::nullopt;
}

std::optional<int64_t> to_i64(PyObject* cell) {
  if (cell == Py_None) return std::nullopt;
  if (auto i = read_int(cell); i && i->fits) return i->value;
  if (auto f = read_float(cell)) return i64_from_float(*f);
  if (auto t = read_text(cell)) return i64_from_text(*t);
  return std::nullopt;
}

std::optional<double> to_f64(PyObject* cell) {
  if (cell == Py_None) return std::nullopt;
  if (auto f = read_float(cell)) return f64_from_float(*f);
  if (auto t = read_text(cell)) return f64_from_text(*t);
  return std::nullopt;
}

std::optional<bool> to_bool(PyObject* cell) {
  if (cell == Py_None) return std::nullopt;
  if (PyBool_Check(cell)) return cell == Py_True;
  if (PyUnicode_CheckExact(cell)) {
    auto t = read_text(cell);
    return t ? bool_from_text(*t) : std::nullopt;
  }
  auto text = to_text(cell);
  return text ? bool_from_text(*text) : std::nullopt;
}

std::optional<values::Date> to_datetime(PyObject* cell) {
  if (cell == Py_None) return std::nullopt;
  if (datetime_api_ready() && PyDateTime_Check(cell)) {
    values::Date d;
    if (PyDateTime_CheckExact(cell)) {
      if (!values::Date::from_ymd(PyDateTime_GET_YEAR(cell), PyDateTime_GET_MONTH(cell),
                                  PyDateTime_GET_DAY(cell), &d)) {
        return std::nullopt;
      }
      return d;
    }
    return subclass_date(cell);
  }
  if (auto t = read_text(cell)) return date_from_text(*t);
  return std::nullopt;
}

std::optional<std::string> to_text(PyObject* cell) {
  if (cell == Py_None) return std::nullopt;
  if (PyUnicode_CheckExact(cell)) {
    auto t = read_text(cell);
    if (!t) return std::nullopt;
    return std::string(*t);
  }
  PyObject* s = PyObject_Str(cell);
  if (s == nullptr) {
    py_in::discard_error();
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (auto t = read_text(s)) out.emplace(*t);
  Py_DECREF(s);
  return out;
}

bool take_lone_surrogate() {
  const bool seen = t_lone_surrogate;
  t_lone_surrogate = false;
  return seen;
}

}  // namespace mavel::type_conversions
