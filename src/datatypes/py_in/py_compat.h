#pragma once
// Back-ports of the few newer C API calls the module uses, so it also builds
// for Python 3.11 and 3.12. On 3.13 this header adds nothing.

#include <Python.h>

#if PY_VERSION_HEX < 0x030C0000
// The raised exception as one object (3.12+).
static inline PyObject* PyErr_GetRaisedException(void) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return value;
}
#endif

#if PY_VERSION_HEX < 0x030D0000
// Strong-reference dict and list reads (3.13+).
static inline int PyDict_GetItemRef(PyObject* dict, PyObject* key, PyObject** result) {
  PyObject* item = PyDict_GetItemWithError(dict, key);
  if (item != nullptr) {
    Py_INCREF(item);
    *result = item;
    return 1;
  }
  *result = nullptr;
  return PyErr_Occurred() ? -1 : 0;
}
static inline int PyDict_GetItemStringRef(PyObject* dict, const char* key, PyObject** result) {
  PyObject* key_obj = PyUnicode_FromString(key);
  if (key_obj == nullptr) {
    *result = nullptr;
    return -1;
  }
  int rc = PyDict_GetItemRef(dict, key_obj, result);
  Py_DECREF(key_obj);
  return rc;
}
static inline PyObject* PyList_GetItemRef(PyObject* list, Py_ssize_t i) {
  PyObject* item = PyList_GetItem(list, i);
  Py_XINCREF(item);
  return item;
}
// Whether the interpreter is shutting down (public from 3.13).
static inline int Py_IsFinalizing(void) { return _Py_IsFinalizing(); }
#endif
