/*
 * Turns store values, texts, names and node records into new Python objects. The PyObject*
 * functions return a new reference, or nullptr with the Python error set; the nanobind wrappers
 * turn that nullptr into nb::python_error and take the reference over with nb::steal. Only
 * name_to_py hands out borrowed references, from a table that keeps one interned str per name
 * number.
 */
#include "datatypes/py_out/py_out.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace mavel::py_out {

PyObject* text_to_pyobject(std::string_view text) {
  // Texts of one character come from the interpreter's table of shared ones.
  if (text.size() > 1 &&
      std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Maximum character 127 makes a str with one byte per character, whose buffer the memcpy fills
    // directly; on allocation failure s is nullptr and goes back as the error.
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (s != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(s), text.data(), text.size());
    return s;
  }
  // Empty, one-byte and non-ASCII texts all take this path; "replace" turns invalid bytes into
  // U+FFFD instead of failing.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* value_to_pyobject(const values::Value& v) {
  using Kind = values::Value::Kind;
  switch (v.kind()) {
    case Kind::UniqueId:
      return PyLong_FromUnsignedLong(v.as_unique_id());
    case Kind::Int64:
      return PyLong_FromLongLong(v.as_int64());
    case Kind::Float64:
      return PyFloat_FromDouble(v.as_float64());
    case Kind::String:
      return text_to_pyobject(v.as_string());
    case Kind::Boolean:
      return PyBool_FromLong(v.as_bool() ? 1 : 0);
    case Kind::DateTime: {
      std::string s = values::format_date(v.as_date());
      return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    }
    case Kind::Null:
      break;
  }
  Py_RETURN_NONE;
}

nb::object value_to_py(const values::Value& v) {
  PyObject* obj = value_to_pyobject(v);
  if (obj == nullptr) throw nb::python_error();
  return nb::steal(obj);
}

nb::str text_to_py(std::string_view text) {
  PyObject* obj = text_to_pyobject(text);
  if (obj == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(obj);
}

PyObject* name_to_py(interner::Symbol name) {
  // By the name's number: names are numbered from 0 in the order they were first met.
  // Python code never runs here and every caller holds the GIL, so the table needs no lock.
  static auto* names = new std::vector<PyObject*>();
  const uint32_t id = name.id();
  if (id < names->size() && (*names)[id] != nullptr) return (*names)[id];
  // size_t{id} + 1 keeps the new size from wrapping to 0 when id is the largest uint32_t; the gap
  // fills with nullptr, which means not made yet.
  if (id >= names->size()) names->resize(size_t{id} + 1, nullptr);
  // If text_to_py throws, the slot stays nullptr and the next call retries; release() moves the
  // one reference into the table, which never drops it.
  PyObject* text = text_to_py(name.view()).release().ptr();
  // May swap text for an equal str that is already interned, moving the reference to that one.
  PyUnicode_InternInPlace(&text);
  (*names)[id] = text;
  return text;
}

nb::dict nodeinfo_to_pydict(const schema::NodeInfo& node) {
  nb::dict d = new_dict();
  d["id"] = value_to_py(node.id);
  d["title"] = value_to_py(node.title);
  d["type"] = text_to_py(node.node_type);
  for (const auto& [key, value] : node.properties) {
    nb::str k = text_to_py(key);
    nb::object v = value_to_py(value);
    if (PyDict_SetItem(d.ptr(), k.ptr(), v.ptr()) != 0) throw nb::python_error();
  }
  return d;
}

}  // namespace mavel::py_out
