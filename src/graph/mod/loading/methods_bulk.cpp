/*
 * Loads lists of node or connection specification dicts into this object's store. For each dict,
 * the required keys are read, its data frame is converted into an engine DataFrame, and
 * maintain_graph adds the rows to the store made private by store_mut. Counts are gathered into a
 * Python dict keyed by node type or connection name. The object's selection is reset only after
 * every spec has loaded. Connection loading can skip specs whose source or target type is not
 * already in the store.
 */
#include "graph/mod/loading/methods_bulk.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "datatypes/py_in/intake.h"
#include "graph/maintain_graph/maintain_graph.h"
#include "graph/mod/binder.h"

namespace mavel::mod {
namespace {

// Connection data must contain these column names, and they are also given to the engine as the id
// fields.
constexpr const char* kSourceIdField = "source_id";
constexpr const char* kTargetIdField = "target_id";

// Item `i` of a list, as a strong reference, or an empty object past the
// end. The list is read afresh each time: code run by an earlier
// specification (a DataFrame accessor, say) may have changed it.
nb::object list_item(PyObject* list, Py_ssize_t i) {
  // The size is checked on every call, so a list that shrinks during loading ends the loop instead
  // of being read past its end.
  if (i >= PyList_GET_SIZE(list)) return {};
  PyObject* item = PyList_GetItemRef(list, i);
  if (item == nullptr) throw_error_already_set();
  return nb::steal(item);
}

// The value of a required key of a specification dict (strong reference);
// KeyError "Missing '{key}' in {kind} spec" when it is absent.
nb::object spec_value(PyObject* spec, const char* key, const char* kind) {
  PyObject* value = nullptr;
  // A negative return means the lookup itself raised. A return with value still null means the key
  // is absent.
  if (PyDict_GetItemStringRef(spec, key, &value) < 0) throw_error_already_set();
  if (value == nullptr) py_error(PyExc_KeyError, fmt::format("Missing '{}' in {} spec", key, kind));
  return nb::steal(value);
}

std::string spec_text(PyObject* spec, const char* key, const char* kind) {
  nb::object value = spec_value(spec, key, kind);
  // A non-string value raises through to_str, with the key as the argument name.
  return to_str(value.ptr(), key);
}

bool has_name(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void require_id_column(const std::vector<std::string>& names, const char* field,
                       const std::string& connection_name) {
  if (has_name(names, field)) return;
  py_error(PyExc_ValueError,
           fmt::format("Connection spec for '{}' missing required '{}' column. Available: [{}]",
                       connection_name, field, fmt::join(names, ", ")));
}

void set_count(nb::dict& result, const std::string& key, uint64_t count) {
  // Assignment replaces an earlier entry, so two node specs of one type with counts 3 and 5 leave
  // 5.
  result[py_out::new_str(key)] = nb::int_(count);
}

// Loads one node specification; returns its type and nodes created plus
// updated.
std::pair<std::string, uint64_t> load_node_spec(KnowledgeGraph& kg, PyObject* spec) {
  to_dict(spec, "nodes");
  maintain_graph::NodeLoadOptions options;
  options.node_type = spec_text(spec, "node_type", "node");
  options.unique_id_field = spec_text(spec, "unique_id_field", "node");
  options.node_title_field = spec_text(spec, "node_title_field", "node");
  nb::object data = spec_value(spec, "data", "node");

  const std::vector<std::string> names = py_in::column_names(data.ptr());
  values::DataFrame table =
      py_in::pandas_to_dataframe(data.ptr(), {options.unique_id_field}, names, nullptr);
  // store_mut runs once per spec; only the first call can copy a shared store, and later calls use
  // it in place.
  reporting::NodeOperationReport report =
      unwrap(maintain_graph::add_nodes(kg.store_mut(), std::move(table), options));
  // Updated nodes count alongside new ones, so reloading 4 existing ids and adding 2 gives 6.
  return {std::move(options.node_type), report.nodes_created + report.nodes_updated};
}

// Loads one connection specification; nullopt when the filter skips it,
// else its connection name and connections created.
std::optional<std::pair<std::string, uint64_t>> load_connection_spec(
    KnowledgeGraph& kg, PyObject* spec, const absl::flat_hash_set<std::string>* loaded_types) {
  to_dict(spec, "connections");
  maintain_graph::ConnectionLoadOptions options;
  options.source_type = spec_text(spec, "source_type", "connection");
  options.target_type = spec_text(spec, "target_type", "connection");
  options.connection_type = spec_text(spec, "connection_name", "connection");
  nb::object data = spec_value(spec, "data", "connection");

  // An empty set (no node types in the store) skips every spec. Otherwise both endpoint types must
  // be present. The four keys are read before this check, so a skipped spec still needs them but
  // not its id columns.
  if (loaded_types != nullptr &&
      (loaded_types->empty() || !loaded_types->contains(options.source_type) ||
       !loaded_types->contains(options.target_type))) {
    return std::nullopt;
  }
  const std::vector<std::string> names = py_in::column_names(data.ptr());
  // Both id columns are checked before any conversion, and the error lists the columns that are
  // available.
  require_id_column(names, kSourceIdField, options.connection_type);
  require_id_column(names, kTargetIdField, options.connection_type);
  values::DataFrame table =
      py_in::pandas_to_dataframe(data.ptr(), {kSourceIdField, kTargetIdField}, names, nullptr);

  options.source_id_field = kSourceIdField;
  options.target_id_field = kTargetIdField;
  reporting::ConnectionOperationReport report =
      unwrap(maintain_graph::add_connections(kg.store_mut(), std::move(table), options));
  return std::make_pair(std::move(options.connection_type), report.connections_created);
}

PyObject* add_connections_internal(KnowledgeGraphObject* self, PyObject* list,
                                   bool filter_to_loaded) {
  KnowledgeGraph& kg = self->kg;
  nb::dict result = py_out::new_dict();
  std::optional<absl::flat_hash_set<std::string>> loaded_types;
  // The node types are collected once before the loop; a connection spec never adds to this set.
  if (filter_to_loaded) {
    std::vector<std::string> types = kg.store().get_node_types();
    loaded_types.emplace(std::make_move_iterator(types.begin()),
                         std::make_move_iterator(types.end()));
  }
  // The loop ends when list_item finds no item. A spec that raises stops the loop with earlier
  // specs already in the store and the selection not yet cleared.
  for (Py_ssize_t i = 0;; ++i) {
    nb::object spec = list_item(list, i);
    if (!spec.is_valid()) break;
    auto loaded = load_connection_spec(kg, spec.ptr(), loaded_types ? &*loaded_types : nullptr);
    if (loaded) set_count(result, loaded->first, loaded->second);
  }
  // The store has changed, so the selection is reset; other objects sharing it keep theirs.
  kg.clear_selection();
  return release(std::move(result));
}

}  // namespace

// Node specs load in list order; the dict maps each node type to its created plus updated count.
PyObject* py_add_nodes_bulk(KnowledgeGraphObject* self, PyObject* const* args) {
  nb::list list = to_list(args[0], "nodes");
  KnowledgeGraph& kg = self->kg;
  nb::dict result = py_out::new_dict();
  for (Py_ssize_t i = 0;; ++i) {
    nb::object spec = list_item(list.ptr(), i);
    if (!spec.is_valid()) break;
    auto [node_type, count] = load_node_spec(kg, spec.ptr());
    set_count(result, node_type, count);
  }
  kg.clear_selection();
  return release(std::move(result));
}

// Loads every connection spec with no type filter.
PyObject* py_add_connections_bulk(KnowledgeGraphObject* self, PyObject* const* args) {
  nb::list list = to_list(args[0], "connections");
  return add_connections_internal(self, list.ptr(), false);
}

// Loads only specs whose source and target types already exist in the store.
PyObject* py_add_connections_from_source(KnowledgeGraphObject* self, PyObject* const* args) {
  nb::list list = to_list(args[0], "connections");
  return add_connections_internal(self, list.ptr(), true);
}

PyObject* py_add_connections_internal(KnowledgeGraphObject* self, PyObject* const* args) {
  nb::list list = to_list(args[0], "connections");
  // The filter flag comes from the caller here and is required.
  const bool filter_to_loaded = to_bool(args[1], "filter_to_loaded");
  return add_connections_internal(self, list.ptr(), filter_to_loaded);
}

}  // namespace mavel::mod
