#pragma once
// Checked constructors of the Python containers and texts that results are built from.
//
// nanobind's default constructors (nb::list(), nb::dict(), nb::tuple()) keep a null pointer
// when the interpreter cannot allocate, and the next append or item assignment on it
// crashes; its text constructor turns the interpreter's MemoryError into a RuntimeError.
// These throw nb::python_error with the interpreter's error (a MemoryError) still in place,
// so the call ends with it. Every Python-facing file makes its containers through them.

#include <nanobind/nanobind.h>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace mavel::py_out {

namespace nb = nanobind;

// Takes ownership of a new reference from a C-API call; throws nb::python_error on nullptr.
inline nb::object steal_checked(PyObject* obj) {
  if (obj == nullptr) throw nb::python_error();
  return nb::steal(obj);
}
template <typename T>
T steal_checked(PyObject* obj) {
  if (obj == nullptr) throw nb::python_error();
  return nb::steal<T>(obj);
}

// An interned str for a dict key that is made once and kept for the process (a
// new reference that is never released); throws nb::python_error on failure.
inline PyObject* interned_key(const char* text) {
  PyObject* s = PyUnicode_InternFromString(text);
  if (s == nullptr) throw nb::python_error();
  return s;
}

// A new empty list / dict.
inline nb::list new_list() { return steal_checked<nb::list>(PyList_New(0)); }
inline nb::dict new_dict() { return steal_checked<nb::dict>(PyDict_New()); }

// A new list of `n` empty slots; every slot must be set (set_cell) before the list is shown
// to Python code, so no Python code may run while it is being filled.
inline nb::list new_list(size_t n) {
  return steal_checked<nb::list>(PyList_New(static_cast<Py_ssize_t>(n)));
}

// Stores a new reference in an empty slot of a fresh list (steals `value`); throws when
// `value` is nullptr (the call that made it failed).
inline void set_cell(const nb::list& list, size_t row, PyObject* value) {
  if (value == nullptr) throw nb::python_error();
  PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(row), value);
}

// A list holding `items` in order, made only once they all exist: code that runs while
// the items are converted (a json.loads the caller replaced, a finalizer) never meets a
// list with empty slots.
inline nb::list list_of(std::vector<nb::object>&& items) {
  nb::list out = new_list(items.size());
  for (size_t i = 0; i < items.size(); ++i) set_cell(out, i, items[i].release().ptr());
  items.clear();
  return out;
}

// A str copy of UTF-8 text (invalid bytes become U+FFFD).
inline nb::str new_str(std::string_view text) {
  return steal_checked<nb::str>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

}  // namespace mavel::py_out
