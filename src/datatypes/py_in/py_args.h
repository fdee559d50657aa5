#pragma once
// The argument primitives shared by the Python converters and the class shell: how a
// Python-facing function raises (a C++ exception that the binder's entry path turns into a
// Python exception) and the converters of borrowed Python arguments to C++ values, with the
// binding layer's TypeError and OverflowError texts. They know nothing of the class.

#include <nanobind/nanobind.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatypes/py_in/py_compat.h"
#include "util/result.h"

namespace mavel::py_in {

namespace nb = nanobind;

// ---------------------------------------------------------------------------
// Raising

// A Python exception to raise: class and message text. Thrown by py_error;
// the entry turns it into `type(message)`.
struct PyError : std::exception {
  PyError(PyObject* t, std::string m) : type(t), message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
  PyObject* type;
  std::string message;
};

// Thrown when a Python error is already set (a failed C-API call); the entry
// leaves that error in place.
struct ErrorAlreadySet : std::exception {
  const char* what() const noexcept override { return "Python error already set"; }
};

[[noreturn]] void py_error(PyObject* type, std::string message);
// Throws ErrorAlreadySet; call after a C-API function reported failure.
[[noreturn]] void throw_error_already_set();

// Throws the engine error as the Python exception its kind names: the one mapping from
// ErrorKind to a Python class. A `prefix` (e.g. "Cypher syntax error: ") leads the engine's
// text and names the stage of the call that failed; the kind is kept.
[[noreturn]] void raise_engine_error(const util::Error& err, std::string_view prefix = {});
// As raise_engine_error, for a call on a file path: an IO error with an error number raises
// the OSError subclass Python picks for that number (FileNotFoundError, PermissionError,
// IsADirectoryError, ...) with `errno`, `strerror` and `filename` (the caller's path object)
// set, while its text and args stay the engine's message.
[[noreturn]] void raise_path_error(const util::Error& err, PyObject* filename);

// ---------------------------------------------------------------------------
// Argument converters
//
// Each takes the borrowed argument and the parameter name (for messages). A
// value of the wrong kind raises TypeError
//   "argument '{name}': '{given type}' object cannot be cast as '{expected}'"
// with the expected names 'str', 'int', 'float', 'bool', 'dict', 'list',
// 'KnowledgeGraph'. Any other TypeError raised by the interpreter during a
// conversion (e.g. by a faulty __index__) is re-raised with the
// "argument '{name}': " prefix; other errors (OverflowError for an int out of
// range, UnicodeEncodeError for lone surrogates) pass unchanged.
// The plain forms require a value (nullptr is a programming error: use them
// for parameters without a default); to_opt_* return nullopt for an omitted
// argument and for None; to_*_or return the given default for an omitted
// argument but refuse None.

// True when the argument was omitted or is None.
inline bool is_absent(PyObject* obj) { return obj == nullptr || obj == Py_None; }

// Raises the cast TypeError for `obj` ("'{type}' object cannot be cast as '{expected}'").
[[noreturn]] void cast_error(PyObject* obj, std::string_view name, std::string_view expected);
// The type name Python shows for an object ("int", "KnowledgeGraph", "int64").
std::string type_name(PyObject* obj);

// str (or a subclass), as UTF-8 text.
std::string to_str(PyObject* obj, std::string_view name);

std::optional<std::string> to_opt_str(PyObject* obj, std::string_view name);

// Only bool itself (and numpy's bool scalar) is a bool; an int is refused.
bool to_bool(PyObject* obj, std::string_view name);
std::optional<bool> to_opt_bool(PyObject* obj, std::string_view name);
bool to_bool_or(PyObject* obj, std::string_view name, bool default_value);

// int or any object with __index__ (numpy integers); a float is refused.
// Out of range: OverflowError with the interpreter's own text (e.g. "can't
// convert negative int to unsigned", "int too big to convert"); to_u32 uses
// "out of range integral type conversion attempted" past 2**32-1.
uint64_t to_u64(PyObject* obj, std::string_view name);
uint32_t to_u32(PyObject* obj, std::string_view name);
size_t to_usize(PyObject* obj, std::string_view name);
int64_t to_i64(PyObject* obj, std::string_view name);
std::optional<uint64_t> to_opt_u64(PyObject* obj, std::string_view name);
std::optional<size_t> to_opt_usize(PyObject* obj, std::string_view name);

// float, int, or any object with __float__ / __index__.
double to_f64(PyObject* obj, std::string_view name);
std::optional<double> to_opt_f64(PyObject* obj, std::string_view name);

// A sequence of str (list, tuple, ...). A str itself is refused with
// "'str' object cannot be cast as 'list'"; a non-str element with
// "'{type}' object cannot be cast as 'str'".
std::vector<std::string> to_str_list(PyObject* obj, std::string_view name);
std::optional<std::vector<std::string>> to_opt_str_list(PyObject* obj, std::string_view name);

// dict (or a subclass) / list (or a subclass), borrowed into a wrapper.
nb::dict to_dict(PyObject* obj, std::string_view name);
std::optional<nb::dict> to_opt_dict(PyObject* obj, std::string_view name);
nb::list to_list(PyObject* obj, std::string_view name);

}  // namespace mavel::py_in
