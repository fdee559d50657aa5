/*
 * Turns an engine error into a Python exception: the error kind picks the exception class and the
 * message is passed through unchanged.
 */
#include "graph/mod/errors.h"

namespace mavel::mod {

// ---------------------------------------------------------------------------
// Raising

void raise_engine_error(const util::Error& err) {
  // The one place where an engine error kind picks its Python exception class.
  PyObject* type = PyExc_ValueError;
  // Any kind not listed here keeps the ValueError set above.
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
    case util::ErrorKind::Overflow:
      type = PyExc_OverflowError;
      break;
    case util::ErrorKind::Memory:
      type = PyExc_MemoryError;
      break;
    case util::ErrorKind::NotImplemented:
      type = PyExc_NotImplementedError;
      break;
  }
  // The class and message are handed to py_error together.
  py_error(type, err.message);
}

}  // namespace mavel::mod
