/*
 * Implements the Python calls that create, drop, list, inspect and build indexes on the caller's
 * store. Calls that change indexes go through store_mut, and those that only read go through
 * store(). Both single-property and composite indexes echo the given type and properties back in
 * their result dicts. The stats calls return None when the store reports no such index.
 * build_id_indices builds an id index per node type, taking every type in the type index when none
 * are named.
 */
#include "graph/mod/storage/methods_indexes.h"

#include <string>
#include <utility>
#include <vector>

#include "datatypes/py_out/py_out.h"
#include "graph/mod/binder.h"

namespace mavel::mod {
namespace {

// Goes through PyLong_FromUnsignedLongLong, so counts above the signed 64-bit range keep their
// value. steal takes over the new reference without adding another.
nb::int_ py_int(uint64_t v) { return nb::steal<nb::int_>(checked(PyLong_FromUnsignedLongLong(v))); }

// Keeps the given order, so a composite index's properties come back as they were passed.
nb::list str_list(const std::vector<std::string>& items) {
  nb::list out = py_out::new_list();
  for (const std::string& s : items) out.append(py_out::text_to_py(s));
  return out;
}

// PyBool_FromLong returns a new reference to True or False, handed straight back to Python.
PyObject* py_bool(bool v) { return checked(PyBool_FromLong(v ? 1 : 0)); }

}  // namespace

// "created" is always set to true in the result. unique_values is the distinct-value count
// returned by create_index.
PyObject* py_create_index(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string type = to_str(args[0], "node_type");
  std::string property = to_str(args[1], "property");
  size_t distinct = self->kg.store_mut().create_index(type, property);
  nb::dict out = py_out::new_dict();
  out["type"] = py_out::text_to_py(type);
  out["property"] = py_out::text_to_py(property);
  out["unique_values"] = py_int(distinct);
  out["created"] = nb::bool_(true);
  return release(std::move(out));
}

// Returns whatever bool drop_index gives for this type and property pair.
PyObject* py_drop_index(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string type = to_str(args[0], "node_type");
  std::string property = to_str(args[1], "property");
  return py_bool(self->kg.store_mut().drop_index(type, property));
}

// One dict per property index, in the order list_property_indexes yields them.
PyObject* py_list_indexes(KnowledgeGraphObject* self, PyObject* const*) {
  nb::list out = py_out::new_list();
  for (const auto& [type, property] : self->kg.store().list_property_indexes()) {
    nb::dict d = py_out::new_dict();
    d["type"] = py_out::text_to_py(type);
    d["property"] = py_out::text_to_py(property);
    out.append(d);
  }
  return release(std::move(out));
}

PyObject* py_has_index(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string type = to_str(args[0], "node_type");
  std::string property = to_str(args[1], "property");
  return py_bool(self->kg.store().has_index(type, property));
}

// avg_entries_per_value is converted as a float; the two counts go through py_int.
PyObject* py_index_stats(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string type = to_str(args[0], "node_type");
  std::string property = to_str(args[1], "property");
  auto stats = self->kg.store().get_index_stats(type, property);
  if (!stats) return none();
  nb::dict out = py_out::new_dict();
  out["type"] = py_out::text_to_py(type);
  out["property"] = py_out::text_to_py(property);
  out["unique_values"] = py_int(stats->unique_values);
  out["total_entries"] = py_int(stats->total_entries);
  out["avg_entries_per_value"] = nb::float_(stats->avg_entries_per_value);
  return release(std::move(out));
}

// Returns the count from rebuild_property_indexes as a Python int; composite indexes are not
// touched by this call.
PyObject* py_rebuild_indexes(KnowledgeGraphObject* self, PyObject* const*) {
  size_t count = self->kg.store_mut().rebuild_property_indexes();
  return checked(PyLong_FromSize_t(count));
}

// properties is passed to the store and echoed back in the order given. The result has no
// "created" key, unlike create_index.
PyObject* py_create_composite_index(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string type = to_str(args[0], "node_type");
  std::vector<std::string> properties = to_str_list(args[1], "properties");
  size_t distinct = self->kg.store_mut().create_composite_index(type, properties);
  nb::dict out = py_out::new_dict();
  out["type"] = py_out::text_to_py(type);
  out["properties"] = str_list(properties);
  out["unique_combinations"] = py_int(distinct);
  return release(std::move(out));
}

PyObject* py_drop_composite_index(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string type = to_str(args[0], "node_type");
  std::vector<std::string> properties = to_str_list(args[1], "properties");
  return py_bool(self->kg.store_mut().drop_composite_index(type, properties));
}

// One dict per composite index; each property list comes through str_list.
PyObject* py_list_composite_indexes(KnowledgeGraphObject* self, PyObject* const*) {
  nb::list out = py_out::new_list();
  for (const auto& [type, properties] : self->kg.store().list_composite_indexes()) {
    nb::dict d = py_out::new_dict();
    d["type"] = py_out::text_to_py(type);
    d["properties"] = str_list(properties);
    out.append(d);
  }
  return release(std::move(out));
}

PyObject* py_has_composite_index(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string type = to_str(args[0], "node_type");
  std::vector<std::string> properties = to_str_list(args[1], "properties");
  return py_bool(self->kg.store().has_composite_index(type, properties));
}

// Returns None when get_composite_index_stats yields nothing. The average becomes a float.
PyObject* py_composite_index_stats(KnowledgeGraphObject* self, PyObject* const* args) {
  std::string type = to_str(args[0], "node_type");
  std::vector<std::string> properties = to_str_list(args[1], "properties");
  auto stats = self->kg.store().get_composite_index_stats(type, properties);
  if (!stats) return none();
  nb::dict out = py_out::new_dict();
  out["type"] = py_out::text_to_py(type);
  out["properties"] = str_list(properties);
  out["unique_combinations"] = py_int(stats->unique_combinations);
  out["total_entries"] = py_int(stats->total_entries);
  out["avg_entries_per_combination"] = nb::float_(stats->avg_entries_per_combination);
  return release(std::move(out));
}

// With node_types None, every type key in type_indices is used, converted through str(). An empty
// list builds nothing. Returns None in either case.
PyObject* py_build_id_indices(KnowledgeGraphObject* self, PyObject* const* args) {
  std::optional<std::vector<std::string>> types = to_opt_str_list(args[0], "node_types");
  schema::DirGraph& store = self->kg.store_mut();
  if (!types) {
    types.emplace();
    for (const auto& [type, nodes] : store.type_indices()) types->push_back(type.str());
  }
  for (const std::string& type : *types) store.build_id_index(type);
  return none();
}

}  // namespace mavel::mod
