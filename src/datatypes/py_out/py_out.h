#pragma once
// Conversions from the store's values and records to Python objects.
//
// Every object made here is new and owns its data (texts are copied); none
// refers back into a store.

#include <nanobind/nanobind.h>

#include <string_view>

#include "datatypes/py_out/py_objects.h"
#include "datatypes/values/values.h"
#include "graph/schema/schema.h"

namespace mavel::py_out {

namespace nb = nanobind;

// A Value as a Python object: UniqueId and Int64 -> int, Float64 -> float
// (NaN and infinities included), String -> str, Boolean -> bool, DateTime ->
// str "YYYY-MM-DD" (signed years of at least four digits outside 0..9999),
// Null -> None. Returns a new reference, nullptr (with MemoryError set) only
// when the interpreter cannot allocate.
PyObject* value_to_pyobject(const values::Value& v);

// A str copy of UTF-8 text (invalid bytes become U+FFFD): ASCII texts, the usual case, are
// copied into the new str directly. A new reference, nullptr (with MemoryError set) when
// the interpreter cannot allocate.
PyObject* text_to_pyobject(std::string_view text);

// The same as a nanobind object; throws nb::python_error on allocation failure.
nb::object value_to_py(const values::Value& v);

// A str copy of a text (invalid UTF-8 bytes become U+FFFD); throws on failure.
nb::str text_to_py(std::string_view text);

// The interned str of a name the store holds (a type or property name): made on first use
// and kept for the life of the process, as the name itself is. A borrowed reference; throws
// nb::python_error on failure. Interned keys hash once and compare by identity in dicts.
PyObject* name_to_py(interner::Symbol name);

// A property map (the store's PropertyMap, or any range of (name, Value)
// pairs such as NodeInfo::properties) as a dict in the map's order; throws
// nb::python_error when an insertion fails.
template <typename Map>
nb::dict hashmap_to_pydict(const Map& properties) {
  nb::dict d = new_dict();
  for (const auto& [key, value] : properties) {
    nb::str k = text_to_py(key);
    nb::object v = value_to_py(value);
    if (PyDict_SetItem(d.ptr(), k.ptr(), v.ptr()) != 0) throw nb::python_error();
  }
  return d;
}

// A node as the dict Python sees: "id", "title", "type", then every property
// in the map's order; a property named "id", "title" or "type" replaces the
// value of that key, which keeps its place among the first three.
nb::dict nodeinfo_to_pydict(const schema::NodeInfo& node);

}  // namespace mavel::py_out
