/*
 * Builds Python dicts from operation reports and mutation counters, and rewrites the numbers of a
 * report dict that already exists. report_to_pydict hands the variant to one to_dict per report
 * kind. Each to_dict writes its keys in field order and ends with add_errors. set_report_counts
 * walks the entries a dict already has and replaces the values of the count keys it names, so the
 * dict keeps the same keys in the same order.
 */
#include "graph/reporting/py_reporting.h"

#include <string>
#include <vector>

#include "datatypes/py_out/py_objects.h"
#include "datatypes/values/values.h"

namespace mavel::reporting {

namespace nb = nanobind;

namespace {

// Closes a report dict: the errors (when any) and the flag derived from them.
void add_errors(nb::dict& d, const std::vector<std::string>& errors) {
  if (!errors.empty()) {
    nb::list list = py_out::new_list();
    for (const std::string& e : errors) list.append(py_out::new_str(e));
    d["errors"] = list;
  }
  // The flag comes from the same vector as the "errors" key above, so it is true exactly when that
  // key was written.
  d["has_errors"] = nb::bool_(!errors.empty());
}

nb::str text(const std::string& s) { return py_out::new_str(s); }

// The time goes in as the text values::format_timestamp makes, not as a Python datetime.
nb::str stamp(const Timestamp& t) { return text(values::format_timestamp(t)); }

nb::dict to_dict(const NodeOperationReport& r) {
  nb::dict d = py_out::new_dict();
  d["operation"] = text(r.operation);
  d["timestamp"] = stamp(r.timestamp);
  d["nodes_created"] = nb::int_(r.nodes_created);
  d["nodes_updated"] = nb::int_(r.nodes_updated);
  d["nodes_skipped"] = nb::int_(r.nodes_skipped);
  // Among the numbers only the processing time is a float. The uint64 counts become Python ints.
  d["processing_time_ms"] = nb::float_(r.processing_time_ms);
  add_errors(d, r.errors);
  return d;
}

nb::dict to_dict(const ConnectionOperationReport& r) {
  nb::dict d = py_out::new_dict();
  d["operation"] = text(r.operation);
  d["timestamp"] = stamp(r.timestamp);
  d["connections_created"] = nb::int_(r.connections_created);
  d["connections_skipped"] = nb::int_(r.connections_skipped);
  d["property_fields_tracked"] = nb::int_(r.property_fields_tracked);
  d["processing_time_ms"] = nb::float_(r.processing_time_ms);
  add_errors(d, r.errors);
  return d;
}

nb::dict to_dict(const CalculationOperationReport& r) {
  nb::dict d = py_out::new_dict();
  d["operation"] = text(r.operation);
  d["timestamp"] = stamp(r.timestamp);
  d["expression"] = text(r.expression);
  d["nodes_processed"] = nb::int_(r.nodes_processed);
  d["nodes_updated"] = nb::int_(r.nodes_updated);
  d["nodes_with_errors"] = nb::int_(r.nodes_with_errors);
  d["processing_time_ms"] = nb::float_(r.processing_time_ms);
  d["is_aggregation"] = nb::bool_(r.is_aggregation);
  add_errors(d, r.errors);
  return d;
}

}  // namespace

nb::dict report_to_pydict(const OperationReport& report) {
  // std::visit picks the to_dict overload for the kind the variant holds. A report kind added to
  // OperationReport needs its own to_dict, or this line does not compile.
  return std::visit([](const auto& r) { return to_dict(r); }, report);
}

namespace {

// Replaces the value of every key of `d` that `number_for` names with the number it makes
// (nullptr: a key it leaves alone). Replacing the value of a key the dict holds neither
// resizes it nor makes a key.
template <typename NumberFor>
void replace_numbers(const nb::dict& d, NumberFor number_for) {
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // The dict is written to while PyDict_Next walks it. Because only values of keys it already
  // holds are replaced, its layout does not change and the `pos` cursor stays valid.
  while (PyDict_Next(d.ptr(), &pos, &key, &value)) {
    PyObject* number = number_for(key);
    // nullptr means either a key the callback leaves alone or a number the interpreter failed to
    // make. PyErr_Occurred tells the two apart, and only the second throws.
    if (number == nullptr) {
      if (PyErr_Occurred() != nullptr) throw nb::python_error();
      continue;
    }
    // `held` owns the new reference and drops it at the end of the iteration. PyDict_SetItem takes
    // its own reference to the value.
    nb::object held = py_out::steal_checked(number);
    if (PyDict_SetItem(d.ptr(), key, held.ptr()) != 0) throw nb::python_error();
  }
}

bool is_key(PyObject* key, const char* name) {
  return PyUnicode_CompareWithASCIIString(key, name) == 0;
}

}  // namespace

void set_report_counts(const nb::dict& d, const NodeOperationReport& report) {
  replace_numbers(d, [&](PyObject* key) -> PyObject* {
    // Example: a draft dict with "nodes_created" 0, refreshed from a report with nodes_created 5,
    // ends with 5 under that key. "operation", "timestamp", "errors" and "has_errors" get nullptr
    // and stay as the draft set them.
    if (is_key(key, "nodes_created")) return PyLong_FromUnsignedLongLong(report.nodes_created);
    if (is_key(key, "nodes_updated")) return PyLong_FromUnsignedLongLong(report.nodes_updated);
    if (is_key(key, "nodes_skipped")) return PyLong_FromUnsignedLongLong(report.nodes_skipped);
    if (is_key(key, "processing_time_ms")) return PyFloat_FromDouble(report.processing_time_ms);
    return nullptr;
  });
}

void set_report_counts(const nb::dict& d, const ConnectionOperationReport& report) {
  replace_numbers(d, [&](PyObject* key) -> PyObject* {
    // The keys here are the connection to_dict's numeric keys. Operation, timestamp and the error
    // keys are left as they are.
    if (is_key(key, "connections_created")) {
      return PyLong_FromUnsignedLongLong(report.connections_created);
    }
    if (is_key(key, "connections_skipped")) {
      return PyLong_FromUnsignedLongLong(report.connections_skipped);
    }
    if (is_key(key, "property_fields_tracked")) {
      return PyLong_FromUnsignedLongLong(report.property_fields_tracked);
    }
    if (is_key(key, "processing_time_ms")) return PyFloat_FromDouble(report.processing_time_ms);
    return nullptr;
  });
}

// Mutation counters have no time or errors, so this dict holds only the six ints.
nb::dict mutation_stats_to_pydict(const MutationStats& s) {
  nb::dict d = py_out::new_dict();
  d["nodes_created"] = nb::int_(s.nodes_created);
  d["relationships_created"] = nb::int_(s.relationships_created);
  d["properties_set"] = nb::int_(s.properties_set);
  d["nodes_deleted"] = nb::int_(s.nodes_deleted);
  d["relationships_deleted"] = nb::int_(s.relationships_deleted);
  d["properties_removed"] = nb::int_(s.properties_removed);
  return d;
}

}  // namespace mavel::reporting
