#pragma once
// How a method body fails and hands back its result: the exceptions a body throws (turned
// into Python exceptions by the binder's entry path; they and the one mapping from engine
// error kinds to Python exception classes live in datatypes/py_in/py_args.h, below the
// shell), and the small result helpers.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatypes/py_in/py_args.h"
#include "datatypes/py_in/py_compat.h"
#include "util/result.h"

namespace mavel::mod {

namespace nb = nanobind;

// ---------------------------------------------------------------------------
// Raising from bodies (the primitives live below the shell, with the converters)

using py_in::ErrorAlreadySet;
using py_in::py_error;
using py_in::PyError;
using py_in::raise_engine_error;
using py_in::raise_path_error;
using py_in::throw_error_already_set;

// Throws the error (raise_engine_error) when the status failed.
inline void check(const util::Status& status) {
  if (!status.ok()) raise_engine_error(status.error());
}
// As check, for a call on the file path `path` (the caller's object): an OS error raises the
// matching OSError subclass with errno and filename set (raise_path_error).
inline void check_path(const util::Status& status, PyObject* path) {
  if (!status.ok()) raise_path_error(status.error(), path);
}
// The value of a successful result; throws (as above) on an error.
template <typename T>
T unwrap(util::Result<T>&& result) {
  if (!result.ok()) raise_engine_error(result.error());
  return std::move(result).value();
}

// ---------------------------------------------------------------------------
// Results

// New reference to None.
inline PyObject* none() { Py_RETURN_NONE; }
// Hands a nanobind object back as the body's result (new reference).
inline PyObject* release(nb::object obj) { return obj.release().ptr(); }
// New reference from a raw C-API result; throws ErrorAlreadySet on nullptr.
inline PyObject* checked(PyObject* obj) {
  if (obj == nullptr) throw_error_already_set();
  return obj;
}

}  // namespace mavel::mod
