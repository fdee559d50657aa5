#include "graph/cypher/py_convert/py_convert.h"

#include <string>
#include <utility>
#include <vector>

#include "datatypes/py_out/py_objects.h"
#include "datatypes/py_out/py_out.h"
#include "graph/cypher/py_convert/list_reader.h"

namespace mavel::cypher::py_convert {
namespace {

using values::Value;

bool looks_like_list(const Value& v) {
  if (!v.is_string()) return false;
  std::string_view s = v.as_string();
  return !s.empty() && s.front() == '[' && s.back() == ']';
}

// Whether `loads` is the json module's own function (not one the caller put in its place):
// only then may the C++ reader answer for it.
bool is_json_own_loads(const nb::object& loads) {
  if (!PyFunction_Check(loads.ptr())) return false;
  PyObject* module = PyObject_GetAttrString(loads.ptr(), "__module__");
  if (module == nullptr) {
    PyErr_Clear();
    return false;
  }
  const bool own = PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "json") == 0;
  Py_DECREF(module);
  return own;
}

// Converts values, reading list texts with one json.loads bound for the whole result. The
// C++ reader reads the texts it is sure of; json.loads reads the rest.
class Converter {
 public:
  nb::object operator()(const Value& v) {
    if (!looks_like_list(v)) return py_out::value_to_py(v);
    if (!loads_.is_valid()) {
      loads_ = nb::module_::import_("json").attr("loads");
      own_loads_ = is_json_own_loads(loads_);
    }
    if (own_loads_) {
      nb::object list = read_json_list(v.as_string(), constants_);
      if (list.is_valid()) return list;
    }
    nb::str text = py_out::text_to_py(v.as_string());
    PyObject* kwargs = PyDict_New();
    if (kwargs == nullptr) throw nb::python_error();
    nb::object kw = nb::steal(kwargs);
    if (PyDict_SetItemString(kwargs, "strict", Py_False) != 0) throw nb::python_error();
    PyObject* args = PyTuple_Pack(1, text.ptr());
    if (args == nullptr) throw nb::python_error();
    nb::object a = nb::steal(args);
    PyObject* parsed = PyObject_Call(loads_.ptr(), args, kwargs);
    if (parsed == nullptr) {
      PyErr_Clear();  // not JSON: the text itself
      return text;
    }
    return nb::steal(parsed);
  }

 private:
  nb::object loads_;
  bool own_loads_ = false;
  JsonConstants constants_;
};

nb::object value_at(Converter& convert, const std::vector<Value>& row, size_t i) {
  return i < row.size() ? convert(row[i]) : nb::none();
}

}  // namespace

nb::dict stats_to_py(const result::MutationStats& s) {
  nb::dict d = py_out::new_dict();
  d["nodes_created"] = s.nodes_created;
  d["relationships_created"] = s.relationships_created;
  d["properties_set"] = s.properties_set;
  d["nodes_deleted"] = s.nodes_deleted;
  d["relationships_deleted"] = s.relationships_deleted;
  d["properties_removed"] = s.properties_removed;
  return d;
}

nb::object cypher_value_to_py(const Value& value) {
  Converter convert;
  return convert(value);
}

// Rows and columns are gathered before their lists are made: json.loads is Python code (the
// caller may even have replaced it), and it must never meet a list with empty slots.
nb::list cypher_result_to_py(const result::CypherResult& result) {
  Converter convert;
  std::vector<nb::str> keys;
  keys.reserve(result.columns.size());
  for (const std::string& c : result.columns) keys.push_back(py_out::text_to_py(c));
  std::vector<nb::object> rows;
  rows.reserve(result.rows.size());
  for (size_t r = 0; r < result.rows.size(); ++r) {
    nb::dict d = py_out::new_dict();
    for (size_t i = 0; i < keys.size(); ++i) {
      nb::object v = value_at(convert, result.rows[r], i);
      if (PyDict_SetItem(d.ptr(), keys[i].ptr(), v.ptr()) != 0) throw nb::python_error();
    }
    rows.push_back(std::move(d));
  }
  return py_out::list_of(std::move(rows));
}

nb::object cypher_result_to_py_auto(const result::CypherResult& result) {
  if (!result.stats) return cypher_result_to_py(result);
  nb::dict d = py_out::new_dict();
  if (!result.rows.empty()) d["rows"] = cypher_result_to_py(result);
  d["stats"] = stats_to_py(*result.stats);
  return d;
}

nb::object cypher_result_to_dataframe(const result::CypherResult& result) {
  Converter convert;
  nb::dict data = py_out::new_dict();
  nb::list names = py_out::new_list();
  std::vector<nb::list> columns;
  for (size_t i = 0; i < result.columns.size(); ++i) {
    std::vector<nb::object> cells;
    cells.reserve(result.rows.size());
    for (size_t r = 0; r < result.rows.size(); ++r) {
      cells.push_back(value_at(convert, result.rows[r], i));
    }
    columns.push_back(py_out::list_of(std::move(cells)));
  }
  for (size_t i = 0; i < result.columns.size(); ++i) {
    nb::str name = py_out::text_to_py(result.columns[i]);
    if (PyDict_SetItem(data.ptr(), name.ptr(), columns[i].ptr()) != 0) throw nb::python_error();
    names.append(name);
  }
  nb::object frame_type = nb::module_::import_("pandas").attr("DataFrame");
  if (result.rows.empty()) return frame_type(nb::arg("columns") = names);
  return frame_type(data, nb::arg("columns") = names);
}

}  // namespace mavel::cypher::py_convert
