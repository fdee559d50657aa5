#include "graph/mod/loading/methods_update.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datatypes/py_in/py_in.h"
#include "fmt/format.h"
#include "graph/batch_operations.h"
#include "graph/data_retrieval/data_retrieval.h"
#include "graph/maintain_graph/maintain_graph.h"
#include "graph/mod/binder.h"

namespace mavel::mod {
namespace {

// One (property, value) pair of the update dict, converted.
struct PropertyValue {
  std::string name;
  values::Value value;
};

// Converts every pair of the dict before anything changes, so a bad key or
// value leaves the store untouched. The items are copied into a tuple first:
// conversions run Python code (__index__, __float__) that can find the items
// list among an operand's referrers and change it, but not the tuple, which
// also holds strong references to every key and value.
std::vector<PropertyValue> read_properties(const nb::dict& properties) {
  PyObject* raw_items = PyDict_Items(properties.ptr());
  if (raw_items == nullptr) throw_error_already_set();
  nb::object items = nb::steal(PyList_AsTuple(nb::steal(raw_items).ptr()));
  if (!items.is_valid()) throw_error_already_set();
  const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
  std::vector<PropertyValue> out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyTuple_GET_ITEM(items.ptr(), i);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    PyObject* value = PyTuple_GET_ITEM(pair, 1);
    if (!PyUnicode_Check(key)) py_error(PyExc_ValueError, "Property names must be strings");
    std::string name = to_str(key, "properties");
    values::Value v = py_in::py_value_to_value_or_raise(value);
    if (v.is_null() && value != Py_None) {
      py_error(PyExc_TypeError, fmt::format("Unsupported value for property '{}': '{}' object",
                                            name, type_name(value)));
    }
    out.push_back(PropertyValue{std::move(name), std::move(v)});
  }
  return out;
}

// The nodes of the last level, groups in retrieval order; a level that no
// call has narrowed selects nothing here.
std::vector<uint32_t> nodes_to_update(const schema::CurrentSelection& selection) {
  const schema::SelectionLevel* level = selection.last_level();
  if (level == nullptr) py_error(PyExc_ValueError, "No active selection level");
  std::vector<uint32_t> nodes;
  if (level->scope(schema::FreshLevel::Nothing) == schema::LevelScope::Groups) {
    nodes.reserve(level->node_count());
    for (const data_retrieval::GroupRef& g : data_retrieval::ordered_groups(*level)) {
      nodes.insert(nodes.end(), g.nodes.begin(), g.nodes.end());
    }
  }
  if (nodes.empty()) py_error(PyExc_ValueError, "No nodes selected for update");
  return nodes;
}

}  // namespace

PyObject* py_update(KnowledgeGraphObject* self, PyObject* const* args) {
  nb::dict properties = to_dict(args[0], "properties");
  const bool keep_selection = to_opt_bool(args[1], "keep_selection").value_or(false);
  KnowledgeGraph& kg = self->kg;
  const std::vector<uint32_t> nodes = nodes_to_update(kg.current_selection());
  const std::vector<PropertyValue> pairs = read_properties(properties);

  schema::DirGraph& store = kg.store_mut();
  // The new object and the room for its report are made before the first write: after the
  // last one nothing may fail.
  KnowledgeGraph result = KnowledgeGraph::around_store(
      kg.inner, keep_selection ? kg.selection : schema::new_cow_selection(), kg.reports);
  result.reports.make_room();
  reporting::NodeOperationReport report =
      reporting::NodeOperationReport::new_report("update", 0, 0, 0, 0.0);
  uint64_t updated = 0;
  std::vector<std::string>& errors = report.errors;
  for (const PropertyValue& p : pairs) {
    util::Result<reporting::NodeOperationReport> done = maintain_graph::update_node_properties(
        store, maintain_graph::UpdateEntries::same_value(nodes, p.value), p.name);
    // A cancelled call ends with the pending KeyboardInterrupt; the
    // properties not reached stay unwritten.
    throw_if_cancelled();
    if (!done.ok()) {
      errors.push_back(
          fmt::format("Error updating property '{}': {}", p.name, done.error().message));
      continue;
    }
    updated += done->nodes_updated;
    // The first errors are taken over whole: one property's update adds nothing to grow.
    if (errors.empty()) {
      errors = std::move(done->errors);
    } else {
      for (std::string& e : done->errors) errors.push_back(std::move(e));
    }
  }
  report.nodes_updated = updated;
  report.timestamp = reporting::now();
  const uint64_t report_index = result.reports.add_report(std::move(report));
  nb::object graph = nb::steal(wrap(std::move(result)));
  nb::dict out = py_out::new_dict();
  out["graph"] = graph;
  out["nodes_updated"] = nb::int_(updated);
  out["report_index"] = nb::int_(report_index);
  return release(std::move(out));
}

PyObject* py_selection_to_new_connections(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string connection_type = to_str(args[0], "connection_type");
  const bool keep_selection = to_opt_bool(args[1], "keep_selection").value_or(false);
  std::optional<std::string> conflict_handling = to_opt_str(args[2], "conflict_handling");
  KnowledgeGraph& kg = self->kg;
  // An unknown conflict text fails before the store is copied.
  (void)unwrap(batch_operations::parse_conflict_handling(conflict_handling));
  reporting::ConnectionOperationReport report = unwrap(maintain_graph::selection_to_new_connections(
      kg.store_mut(), kg.current_selection(), connection_type, conflict_handling));
  KnowledgeGraph result = KnowledgeGraph::around_store(
      kg.inner, keep_selection ? kg.selection : schema::new_cow_selection(), kg.reports);
  result.reports.add_report(std::move(report));
  return wrap(std::move(result));
}

}  // namespace mavel::mod
