/*
 * Turns engine errors and unusable Python arguments into C++ exceptions, which the binding entry
 * turns into Python exceptions. It also converts borrowed Python arguments into C++ values.
 * raise_engine_error maps an ErrorKind to a builtin exception class. raise_path_error raises an
 * OSError subclass made once per errno class by os_error_type and cached for the process, with
 * errno, strerror and filename set. The converters check an argument's kind first and report a
 * wrong kind through cast_error; interpreter failures during a conversion go through
 * conversion_failed.
 */
#include "datatypes/py_in/py_args.h"

#include <fmt/format.h>

#include <cstring>
#include <utility>
#include <vector>

namespace mavel::py_in {

void py_error(PyObject* type, std::string message) { throw PyError(type, std::move(message)); }

void throw_error_already_set() { throw ErrorAlreadySet(); }

void raise_engine_error(const util::Error& err, std::string_view prefix) {
  // An engine call that stopped for a Python signal (the cancel hook ran the
  // handler) raises what the handler raised, KeyboardInterrupt for Ctrl-C.
  if (PyErr_Occurred()) throw_error_already_set();
  // The one place where an engine error kind picks its Python exception class.
  PyObject* type = PyExc_ValueError;
  // type starts as ValueError, so a kind the switch does not list still raises ValueError.
  switch (err.kind) {
    case util::ErrorKind::Value:
      type = PyExc_ValueError;
      break;
    case util::ErrorKind::Key:
      type = PyExc_KeyError;
      break;
    case util::ErrorKind::Type:
      type = PyExc_TypeError;
      break;
    case util::ErrorKind::Runtime:
      type = PyExc_RuntimeError;
      break;
    case util::ErrorKind::IO:
      type = PyExc_OSError;
      break;
    case util::ErrorKind::Memory:
      type = PyExc_MemoryError;
      break;
  }
  py_error(type, prefix.empty() ? err.message : std::string(prefix) + err.message);
}

namespace {

// Pickles an error of the classes below as its builtin base class with the same args (the
// classes are not reachable by name for unpickling, e.g. across multiprocessing).
PyObject* reduce_as_base(PyObject* self, PyObject*) {
  PyObject* args = PyObject_GetAttrString(self, "args");
  if (args == nullptr) return nullptr;
  // "N" hands over the args reference and "O" takes a new one on the base, so unpickling calls
  // base(*args) and yields the builtin class.
  return Py_BuildValue("(ON)", reinterpret_cast<PyObject*>(Py_TYPE(self)->tp_base), args);
}
PyMethodDef g_reduce_as_base = {"__reduce__", reduce_as_base, METH_NOARGS, nullptr};

// The class an IO error with an error number is raised as: a subclass of the OSError subclass
// Python picks for that number, whose str() is the plain message (as with one argument) even
// though errno and filename are set. Made once per base class; the module lives in one
// interpreter per process, so the classes are kept for the process.
PyObject* os_error_type(int err) {
  // Each entry holds a strong reference to both classes, and entries are never removed; lookup is
  // a linear scan.
  static std::vector<std::pair<PyObject*, PyObject*>> made;  // base class -> ours
  // OSError(errno, "") returns an instance of the subclass Python maps that errno to (ENOENT gives
  // FileNotFoundError), so the probe's type is the base class.
  PyObject* probe = PyObject_CallFunction(PyExc_OSError, "is", err, "");
  if (probe == nullptr) throw_error_already_set();
  PyObject* base = reinterpret_cast<PyObject*>(Py_TYPE(probe));
  // This strong reference is the one stored in made; on a cache hit it is dropped again.
  Py_INCREF(base);
  Py_DECREF(probe);
  for (const auto& [b, ours] : made) {
    if (b == base) {
      Py_DECREF(base);
      return ours;
    }
  }
  // BaseException.__str__ in the class dict overrides OSError.__str__, which would print "[Errno
  // n] ..." once errno and strerror are set.
  PyObject* plain_str = PyObject_GetAttrString(PyExc_BaseException, "__str__");
  PyObject* dict = plain_str != nullptr ? PyDict_New() : nullptr;
  PyObject* ours = nullptr;
  if (dict != nullptr && PyDict_SetItemString(dict, "__str__", plain_str) == 0) {
    const std::string name =
        fmt::format("mavel_graph.{}", reinterpret_cast<PyTypeObject*>(base)->tp_name);
    // PyErr_NewException needs a dotted name; the part after the dot is the base's own name, e.g.
    // FileNotFoundError.
    ours = PyErr_NewException(name.c_str(), base, dict);
  }
  Py_XDECREF(dict);
  Py_XDECREF(plain_str);
  // The descriptor binds reduce_as_base as an instance method of the new class.
  PyObject* reduce =
      ours != nullptr ? PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(ours), &g_reduce_as_base)
                      : nullptr;
  const bool ok = reduce != nullptr && PyObject_SetAttrString(ours, "__reduce__", reduce) == 0;
  Py_XDECREF(reduce);
  // Every failure above leaves the error of the failing call set, so nothing is cached.
  if (!ok) {
    Py_XDECREF(ours);
    Py_DECREF(base);
    throw_error_already_set();
  }
  made.emplace_back(base, ours);
  return ours;
}

// Sets one attribute of a new exception; false with a Python error set.
bool set_steal(PyObject* exc, const char* name, PyObject* value) {
  // A null value means its constructor failed with an error set; value is released whether or not
  // the set succeeds.
  if (value == nullptr) return false;
  const int rc = PyObject_SetAttrString(exc, name, value);
  Py_DECREF(value);
  return rc == 0;
}

}  // namespace

void raise_path_error(const util::Error& err, PyObject* filename) {
  if (PyErr_Occurred()) throw_error_already_set();
  // Non-IO errors and IO errors without an errno take the plain kind mapping, which never returns.
  if (err.kind != util::ErrorKind::IO || err.os_errno == 0) raise_engine_error(err);
  PyObject* type = os_error_type(err.os_errno);
  // The message is the only constructor argument, so args is (message,).
  PyObject* exc = PyObject_CallFunction(type, "s#", err.message.data(),
                                        static_cast<Py_ssize_t>(err.message.size()));
  if (exc == nullptr) throw_error_already_set();
  const bool ok = set_steal(exc, "errno", PyLong_FromLong(err.os_errno)) &&
                  set_steal(exc, "strerror", PyUnicode_FromString(std::strerror(err.os_errno))) &&
                  (filename == nullptr || PyObject_SetAttrString(exc, "filename", filename) == 0);
  if (!ok) {
    Py_DECREF(exc);
    throw_error_already_set();
  }
  // Setting the instance itself keeps the attributes set above.
  PyErr_SetObject(type, exc);
  Py_DECREF(exc);
  throw_error_already_set();
}

namespace {

// Re-raises a TypeError in flight as "argument '{name}': {text}"; any other
// error stays as it is. Always throws.
[[noreturn]] void conversion_failed(std::string_view name) {
  if (PyErr_ExceptionMatches(PyExc_TypeError)) {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc = PyErr_GetRaisedException();
#else
    PyObject *type = nullptr, *exc = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &exc, &tb);
    // Normalizing guarantees exc is an instance, so str() gives the message text.
    PyErr_NormalizeException(&type, &exc, &tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
#endif
    PyObject* text = exc != nullptr ? PyObject_Str(exc) : nullptr;
    Py_XDECREF(exc);
    if (text == nullptr) throw_error_already_set();
    Py_ssize_t len = 0;
    // Text that cannot be encoded (lone surrogates) leaves utf8 null, and the message then names
    // only the argument.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &len);
    std::string message = utf8 != nullptr
                              ? fmt::format("argument '{}': {}", name, std::string_view(utf8, len))
                              : fmt::format("argument '{}'", name);
    Py_DECREF(text);
    // This clears any encoding error as well before the new TypeError is thrown.
    PyErr_Clear();
    py_error(PyExc_TypeError, std::move(message));
  }
  throw_error_already_set();
}

bool has_index(PyObject* obj) {
  // The nb_index slot is what __index__ fills; numpy integers have it, float does not.
  PyNumberMethods* nm = Py_TYPE(obj)->tp_as_number;
  return nm != nullptr && nm->nb_index != nullptr;
}

bool has_float(PyObject* obj) {
  PyNumberMethods* nm = Py_TYPE(obj)->tp_as_number;
  // __index__ counts too, because PyFloat_AsDouble falls back to it.
  return nm != nullptr && (nm->nb_float != nullptr || nm->nb_index != nullptr);
}

// A new reference to an exact int for an int-like argument.
nb::object index_of(PyObject* obj, std::string_view name) {
  // bool is an int subclass and passes here, so True converts to 1.
  if (PyLong_Check(obj)) return nb::borrow(obj);
  if (!has_index(obj)) cast_error(obj, name, "int");
  PyObject* r = PyNumber_Index(obj);
  if (r == nullptr) conversion_failed(name);
  return nb::steal(r);
}

bool is_numpy_bool(PyObject* obj) {
  // The type is matched by name, so numpy never has to be imported; both spellings numpy uses for
  // this scalar are accepted.
  const char* tp = Py_TYPE(obj)->tp_name;
  return std::strcmp(tp, "numpy.bool") == 0 || std::strcmp(tp, "numpy.bool_") == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Converters

std::string type_name(PyObject* obj) {
  // PyType_GetName gives the bare name ("int64", not "numpy.int64"); on failure the error is
  // cleared and tp_name, which may carry a module prefix, is used.
  PyObject* n = PyType_GetName(Py_TYPE(obj));
  if (n != nullptr) {
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(n, &len);
    if (utf8 != nullptr) {
      std::string out(utf8, static_cast<size_t>(len));
      Py_DECREF(n);
      return out;
    }
    Py_DECREF(n);
  }
  PyErr_Clear();
  return Py_TYPE(obj)->tp_name;
}

void cast_error(PyObject* obj, std::string_view name, std::string_view expected) {
  py_error(PyExc_TypeError, fmt::format("argument '{}': '{}' object cannot be cast as '{}'", name,
                                        type_name(obj), expected));
}

std::string to_str(PyObject* obj, std::string_view name) {
  // str subclasses are accepted.
  if (!PyUnicode_Check(obj)) cast_error(obj, name, "str");
  Py_ssize_t len = 0;
  // Lone surrogates make this fail with UnicodeEncodeError, which conversion_failed passes on
  // unchanged.
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &len);
  if (utf8 == nullptr) conversion_failed(name);
  return std::string(utf8, static_cast<size_t>(len));
}

std::optional<std::string> to_opt_str(PyObject* obj, std::string_view name) {
  if (is_absent(obj)) return std::nullopt;
  return to_str(obj, name);
}

bool to_bool(PyObject* obj, std::string_view name) {
  // These are identity checks, so the ints 1 and 0 fall through to the cast error.
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (is_numpy_bool(obj)) {
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) conversion_failed(name);
    return truth != 0;
  }
  cast_error(obj, name, "bool");
}

std::optional<bool> to_opt_bool(PyObject* obj, std::string_view name) {
  if (is_absent(obj)) return std::nullopt;
  return to_bool(obj, name);
}

bool to_bool_or(PyObject* obj, std::string_view name, bool default_value) {
  // nullptr means the argument was omitted; None reaches to_bool and is refused.
  return obj == nullptr ? default_value : to_bool(obj, name);
}

uint64_t to_u64(PyObject* obj, std::string_view name) {
  nb::object idx = index_of(obj, name);
  // All ones is both the error marker and 2**64-1, so PyErr_Occurred decides. -1 fails with "can't
  // convert negative int to unsigned".
  unsigned long long v = PyLong_AsUnsignedLongLong(idx.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) conversion_failed(name);
  return static_cast<uint64_t>(v);
}

uint32_t to_u32(PyObject* obj, std::string_view name) {
  uint64_t v = to_u64(obj, name);
  // For example, 4294967296 (2**32) exceeds UINT32_MAX and raises the fixed OverflowError text.
  if (v > UINT32_MAX) {
    py_error(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<uint32_t>(v);
}

size_t to_usize(PyObject* obj, std::string_view name) {
  static_assert(sizeof(size_t) == sizeof(uint64_t));
  return static_cast<size_t>(to_u64(obj, name));
}

int64_t to_i64(PyObject* obj, std::string_view name) {
  nb::object idx = index_of(obj, name);
  // -1 is both a valid result and the error marker, so PyErr_Occurred decides.
  long long v = PyLong_AsLongLong(idx.ptr());
  if (v == -1 && PyErr_Occurred()) conversion_failed(name);
  return static_cast<int64_t>(v);
}

std::optional<uint64_t> to_opt_u64(PyObject* obj, std::string_view name) {
  if (is_absent(obj)) return std::nullopt;
  return to_u64(obj, name);
}
std::optional<size_t> to_opt_usize(PyObject* obj, std::string_view name) {
  if (is_absent(obj)) return std::nullopt;
  return to_usize(obj, name);
}

double to_f64(PyObject* obj, std::string_view name) {
  // Only exact floats take this path; float subclasses go through PyFloat_AsDouble.
  if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
  // Any int is let through; one too large for a double (such as 10**400) raises OverflowError,
  // which passes unchanged.
  if (!PyLong_Check(obj) && !has_float(obj)) cast_error(obj, name, "float");
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) conversion_failed(name);
  return v;
}

std::optional<double> to_opt_f64(PyObject* obj, std::string_view name) {
  if (is_absent(obj)) return std::nullopt;
  return to_f64(obj, name);
}

std::vector<std::string> to_str_list(PyObject* obj, std::string_view name) {
  // A str is itself a sequence and is refused explicitly; otherwise "ab" would become ["a", "b"].
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) cast_error(obj, name, "list");
  // A list or tuple comes back as itself with a new reference; any other sequence is copied into a
  // list.
  PyObject* seq = PySequence_Fast(obj, "expected a sequence");
  if (seq == nullptr) conversion_failed(name);
  // hold releases seq on return and also when to_str throws part way.
  nb::object hold = nb::steal(seq);
  Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  PyObject** items = PySequence_Fast_ITEMS(seq);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  // to_str runs no Python code, so the borrowed items stay valid.
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(to_str(items[i], name));
  return out;
}

std::optional<std::vector<std::string>> to_opt_str_list(PyObject* obj, std::string_view name) {
  if (is_absent(obj)) return std::nullopt;
  return to_str_list(obj, name);
}

nb::dict to_dict(PyObject* obj, std::string_view name) {
  // dict subclasses pass; the wrapper takes its own reference.
  if (!PyDict_Check(obj)) cast_error(obj, name, "dict");
  return nb::borrow<nb::dict>(obj);
}

std::optional<nb::dict> to_opt_dict(PyObject* obj, std::string_view name) {
  if (is_absent(obj)) return std::nullopt;
  return to_dict(obj, name);
}

nb::list to_list(PyObject* obj, std::string_view name) {
  // list subclasses pass; the wrapper takes its own reference.
  if (!PyList_Check(obj)) cast_error(obj, name, "list");
  return nb::borrow<nb::list>(obj);
}

}  // namespace mavel::py_in
