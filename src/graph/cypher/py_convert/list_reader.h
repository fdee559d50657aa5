#pragma once
// Reads a JSON array text into a Python list in C++, giving what the interpreter's
// json.loads(text, strict=False) gives: ints of any size, floats rounded as float() rounds
// them, strs with every JSON escape (lone surrogates kept), True, False, None, NaN and the
// infinities, nested lists. It reads only what it can answer for with certainty: an object,
// a malformed text, invalid UTF-8, an int the interpreter refuses to convert or a very deep
// nesting make it give up, and the caller then asks json.loads itself.

#include <nanobind/nanobind.h>

#include <string_view>

namespace mavel::cypher::py_convert {

namespace nb = nanobind;

// The objects json reads NaN, Infinity and -Infinity as: json gives the same float object
// for every NaN it reads (so lists holding it compare equal), and so does the reader. Looked
// up in json.decoder when first needed; kept for one conversion.
class JsonConstants {
 public:
  // The object for "NaN", "Infinity" or "-Infinity", or nullptr (no error set) when
  // json.decoder does not have it as a float.
  PyObject* get(std::string_view word);

 private:
  bool looked_ = false;
  nb::object nan_, pos_inf_, neg_inf_;
};

// The list read from `text`, or an invalid object when the reader gave up (no Python error
// is left set then, and nothing is kept from the attempt). Every call builds new lists.
nb::object read_json_list(std::string_view text, JsonConstants& constants);

}  // namespace mavel::cypher::py_convert
