#pragma once
// Cell conversions of the DataFrame intake: one Python cell to one optional
// cell of a column type. An absent result is an empty cell: an ordinary
// Python error met on the way (an Exception from __float__ or __str__, a lone
// surrogate) is cleared. A fatal one (KeyboardInterrupt, SystemExit,
// MemoryError: py_in::discard_error) is thrown as py_in::ErrorAlreadySet and
// ends the call. A Python None always gives an absent result.
//
// The rules work on three kinds of input, and the intake's bulk readers call
// the typed helpers directly so that a value read from a numpy buffer or an
// Arrow buffer converts exactly as the same value read as a Python object:
//   - an integer (int, or any object with __index__ such as numpy integers);
//   - a float (any other object the interpreter converts to a float);
//   - a text (str or a subclass), read as UTF-8.

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "datatypes/values/values.h"

namespace mavel::type_conversions {

// UniqueId: an integer in 0..4294967295; else a whole float in that range;
// else a text holding an unsigned decimal integer in range, or a float text
// under the float rule; anything else is empty.
std::optional<uint32_t> to_u32(PyObject* cell);
// Int64: an integer in the signed 64-bit range; else a whole float of
// magnitude at most 2^63 (saturating at the two ends); else a decimal integer
// text, or a float text under the float rule; anything else is empty.
std::optional<int64_t> to_i64(PyObject* cell);
// Float64: the interpreter's float of the cell; else a float text; NaN is
// empty.
std::optional<double> to_f64(PyObject* cell);
// Boolean: a bool itself; else the lower-cased str() of the
// cell among "1", "t", "y", "yes", "true" / "0", "f", "n", "no", "false".
std::optional<bool> to_bool(PyObject* cell);
// DateTime: the date part of a datetime object (or subclass, e.g. a pandas
// Timestamp); else a text in one of the forms %Y-%m-%d, %Y/%m/%d, %d-%m-%Y,
// %m/%d/%Y (first whole match wins). A plain date object is empty.
std::optional<values::Date> to_datetime(PyObject* cell);
// String: the str() of the cell as UTF-8; empty when str() raises or its
// result cannot be encoded.
std::optional<std::string> to_text(PyObject* cell);

// True when a text met by the conversions on this thread since the last call
// could not be encoded as UTF-8 (it holds lone surrogates), which made its
// cell empty; resets the mark. The intake reports such cells.
bool take_lone_surrogate();

// Typed helpers shared with the bulk readers. The numeric ones are inline:
// the bulk readers call them once per cell.
inline std::optional<uint32_t> u32_from_int(int64_t v) {
  if (v < 0 || v > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<uint32_t>(v);
}
// A whole float in 0..4294967295 (NaN fails the range test).
inline std::optional<uint32_t> u32_from_float(double v) {
  // Exact: every uint32 is a double.
  constexpr double kMaxU32 = static_cast<double>(UINT32_MAX);
  if (!(v >= 0.0 && v <= kMaxU32)) return std::nullopt;
  const auto u = static_cast<uint32_t>(v);
  if (static_cast<double>(u) != v) return std::nullopt;
  return u;
}
// A whole float of magnitude at most 2^63: +2^63 gives the largest and -2^63
// the smallest 64-bit integer.
inline std::optional<int64_t> i64_from_float(double v) {
  constexpr double kTwoPow63 = 9223372036854775808.0;
  if (!(v >= -kTwoPow63 && v <= kTwoPow63)) return std::nullopt;
  if (v == kTwoPow63) return INT64_MAX;
  const auto i = static_cast<int64_t>(v);  // in range: -2^63 <= v < 2^63
  if (static_cast<double>(i) != v) return std::nullopt;
  return i;
}
inline std::optional<double> f64_from_float(double v) {
  if (v != v) return std::nullopt;
  return v;
}
std::optional<uint32_t> u32_from_text(std::string_view text);
std::optional<int64_t> i64_from_text(std::string_view text);
std::optional<double> f64_from_text(std::string_view text);
// The boolean words of a text (ASCII letters compared case-insensitively).
std::optional<bool> bool_from_text(std::string_view text);
std::optional<values::Date> date_from_text(std::string_view text);

}  // namespace mavel::type_conversions
