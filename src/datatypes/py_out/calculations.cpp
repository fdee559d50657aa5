#include "datatypes/py_out/calculations.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "datatypes/py_out/py_out.h"
#include "fmt/format.h"

namespace mavel::py_out {
namespace {

nb::object opt_float(const std::optional<double>& x) {
  return x ? nb::object(nb::float_(*x)) : nb::none();
}

nb::object opt_value(const std::optional<values::Value>& v) {
  return v ? value_to_py(*v) : nb::none();
}

void append(nb::list& list, nb::object item) {
  if (PyList_Append(list.ptr(), item.ptr()) != 0) throw nb::python_error();
}

void set_item(const nb::dict& dict, PyObject* key, PyObject* value) {
  if (PyDict_SetItem(dict.ptr(), key, value) != 0) throw nb::python_error();
}

// An int or float for a number, None for anything else.
PyObject* number_or_none(const values::Value& v) {
  switch (v.kind()) {
    case values::Value::Kind::Float64:
      return PyFloat_FromDouble(v.as_float64());
    case values::Value::Kind::Int64:
      return PyLong_FromLongLong(v.as_int64());
    default:
      if (v.is_number()) return value_to_pyobject(v);
      return Py_NewRef(Py_None);
  }
}

}  // namespace

nb::dict convert_stats_for_python(std::vector<statistics_methods::PropertyStats> stats) {
  static constexpr const char* kKeys[] = {"parent_idx",
                                          "parent_type",
                                          "parent_title",
                                          "parent_id",
                                          "property",
                                          "value_type",
                                          "children_count",
                                          "property_count",
                                          "valid_count",
                                          "sum",
                                          "avg",
                                          "min",
                                          "max"};
  constexpr size_t kN = std::size(kKeys);
  std::vector<nb::list> lists;
  lists.reserve(kN);
  for (size_t k = 0; k < kN; ++k) lists.push_back(new_list());
  for (const statistics_methods::PropertyStats& s : stats) {
    size_t k = 0;
    append(lists[k++], s.parent_idx ? nb::object(nb::int_(*s.parent_idx)) : nb::none());
    append(lists[k++], text_to_py(s.parent_type ? *s.parent_type : std::string()));
    append(lists[k++], opt_value(s.parent_title));
    append(lists[k++], opt_value(s.parent_id));
    append(lists[k++], text_to_py(s.property));
    append(lists[k++], text_to_py(s.value_type));
    append(lists[k++], nb::int_(s.children_count));
    append(lists[k++], nb::int_(s.property_count));
    append(lists[k++], nb::int_(s.valid_count));
    append(lists[k++], s.is_numeric ? opt_float(s.sum) : nb::none());
    append(lists[k++], s.is_numeric ? opt_float(s.avg) : nb::none());
    append(lists[k++], s.is_numeric ? opt_float(s.min) : nb::none());
    append(lists[k++], s.is_numeric ? opt_float(s.max) : nb::none());
  }
  nb::dict out = new_dict();
  for (size_t k = 0; k < kN; ++k) out[kKeys[k]] = lists[k];
  return out;
}

nb::dict convert_computation_results_for_python(std::vector<calculations::StatResult> results) {
  nb::dict out = new_dict();
  for (size_t i = 0; i < results.size(); ++i) {
    const calculations::StatResult& r = results[i];
    nb::object key = r.label        ? nb::object(text_to_py(*r.label))
                     : r.parent_idx ? nb::object(new_str(fmt::format("node_{}", *r.parent_idx)))
                                    : nb::object(new_str(fmt::format("result_{}", i)));
    nb::object value = nb::none();
    if (!r.error && (r.value.is_number())) value = value_to_py(r.value);
    if (PyDict_SetItem(out.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
  }
  return out;
}

nb::dict convert_node_results_for_python(const schema::DirGraph& graph,
                                         const calculations::NodeResults& results) {
  // Keys (hashed) and values are all made first, so the insertion loop does nothing but
  // insert: inserts into a large table wait on memory, and back to back they overlap those
  // waits. The pairs are new references; those the dict has not taken yet are released
  // when the conversion stops early.
  struct Pairs {
    std::vector<std::pair<PyObject*, PyObject*>> items;
    size_t released = 0;
    ~Pairs() {
      for (size_t k = released; k < items.size(); ++k) {
        Py_DECREF(items[k].first);
        Py_XDECREF(items[k].second);
      }
    }
  } pairs;
  pairs.items.reserve(results.nodes.size() - results.failures.size());
  auto failure = results.failures.begin();
  const calculations::TypedResults& numbers = results.numbers;
  for (size_t j = 0; j < results.nodes.size(); ++j) {
    if (failure != results.failures.end() && failure->position == j) {
      ++failure;
      continue;
    }
    const schema::NodeData* node = graph.node(results.nodes[j]);
    PyObject* key = node != nullptr && node->title.is_string()
                        ? text_to_pyobject(node->title.as_string())
                        : PyUnicode_FromFormat("result_%zu", pairs.items.size());
    if (key == nullptr) throw nb::python_error();
    pairs.items.emplace_back(key, nullptr);  // within the reserved size: never throws
    if (PyObject_Hash(key) == -1) throw nb::python_error();
    PyObject* value = !results.typed   ? number_or_none(results.values[j])
                      : numbers.is_int ? PyLong_FromLongLong(numbers.ints[j])
                                       : PyFloat_FromDouble(numbers.floats[j]);
    if (value == nullptr) throw nb::python_error();
    pairs.items.back().second = value;
  }
  const size_t n = pairs.items.size();
  if (n == 0) return new_dict();
  // Sized for the keys up front (the interpreter caps how far ahead it sizes), so the
  // table grows fewer times on the way.
  nb::dict out = steal_checked<nb::dict>(_PyDict_NewPresized(static_cast<Py_ssize_t>(n)));
  // A dict whose first key is a str gets a table that keeps no hashes: every probe that
  // meets another key reads that key's str object, a cache miss per collision once the
  // table outgrows the cache (the call takes about a quarter longer at a million keys).
  // A dict that has held a key of another kind keeps each hash beside its key through
  // every later growth, so a None placeholder goes in first and leaves after the first
  // real key; the first growth drops the hole it leaves.
  set_item(out, Py_None, Py_None);
  // The insert reads each key's hash and counts a reference on key and value: their
  // objects, made long before, are fetched a few pairs ahead (about a twentieth of the
  // call at a million keys).
  constexpr size_t kAhead = 16;
  for (size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) {
      __builtin_prefetch(pairs.items[k + kAhead].first, 1);
      __builtin_prefetch(pairs.items[k + kAhead].second, 1);
    }
    const auto [key, value] = pairs.items[k];
    set_item(out, key, value);
    // Each pair is let go as soon as the dict holds it, while its objects are still cached.
    Py_DECREF(key);
    Py_DECREF(value);
    pairs.released = k + 1;
    if (k == 0 && PyDict_DelItem(out.ptr(), Py_None) != 0) throw nb::python_error();
  }
  return out;
}

}  // namespace mavel::py_out
