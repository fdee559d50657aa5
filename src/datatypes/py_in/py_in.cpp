/*
 * Two private slot tests let the converter spot numeric objects without calling into them. convert
 * then tries each kind in turn, and each failed attempt goes through discard_error, which clears
 * ordinary errors but rethrows fatal ones. The two public entry points share convert and differ
 * only in whether a str that fails to encode raises.
 */
#include "datatypes/py_in/py_in.h"

#include <string_view>

#include "datatypes/py_in/py_args.h"

namespace mavel::py_in {

namespace {

bool offers_index(PyObject* obj) {
  PyNumberMethods* nm = Py_TYPE(obj)->tp_as_number;
  return nm != nullptr && nm->nb_index != nullptr;
}

bool offers_float(PyObject* obj) {
  PyNumberMethods* nm = Py_TYPE(obj)->tp_as_number;
  // nb_index counts too, because PyFloat_AsDouble falls back to __index__.
  return nm != nullptr && (nm->nb_float != nullptr || nm->nb_index != nullptr);
}

}  // namespace

bool error_is_fatal() {
  return !PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError);
}

void discard_error() {
  if (error_is_fatal()) throw_error_already_set();
  PyErr_Clear();
}

namespace {

values::Value convert(PyObject* obj, bool raise_on_bad_text) {
  if (obj == Py_None) return values::Value::null();
  if (PyBool_Check(obj)) return values::Value::boolean(obj == Py_True);

  if (PyLong_Check(obj) || offers_index(obj)) {
    long long v = PyLong_AsLongLong(obj);
    // A result of -1 is a failure only when an error is also set.
    if (!(v == -1 && PyErr_Occurred())) return values::Value::int64(v);
    discard_error();
  }
  // PyLong_Check is repeated so that an int beyond 64 bits is tried again here as a float.
  if (PyFloat_Check(obj) || PyLong_Check(obj) || offers_float(obj)) {
    double v = PyFloat_AsDouble(obj);
    if (!(v == -1.0 && PyErr_Occurred())) return values::Value::float64(v);
    discard_error();
  }
  if (PyUnicode_Check(obj)) {
    Py_ssize_t len = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &len);
    if (utf8 != nullptr) {
      return values::Value::string(std::string_view(utf8, static_cast<size_t>(len)));
    }
    if (raise_on_bad_text && PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
      throw_error_already_set();
    }
    discard_error();
  }
  return values::Value::null();
}

}  // namespace

values::Value py_value_to_value(PyObject* obj) { return convert(obj, false); }

values::Value py_value_to_value_or_raise(PyObject* obj) { return convert(obj, true); }

}  // namespace mavel::py_in
