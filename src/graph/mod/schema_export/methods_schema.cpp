/*
 * Converts between the Python schema dict and SchemaDefinition, and turns validation errors into
 * dicts. The reading side walks 'nodes' and 'connections' through lookup and a tuple snapshot of
 * each dict, building node and connection entries that raise on a malformed field. The writing
 * side rebuilds the same dict shape from the stored schema, walking map entries through
 * util::sorted_entries rather than in map order. The exported calls set, clear, read or validate
 * the schema held by the store; define_schema and clear_schema change the store and return a
 * clone.
 */
#include "graph/mod/schema_export/methods_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datatypes/py_out/py_out.h"
#include "graph/mod/binder.h"
#include "graph/schema_validation/validate_graph.h"
#include "util/sorted_entries.h"

namespace mavel::mod {
namespace {

using schema::ConnectionSchemaDefinition;
using schema::NodeSchemaDefinition;
using schema::SchemaDefinition;
using schema::TypeNameMap;

// ---- Reading the schema dict ------------------------------------------------

// d[key] as a strong reference, or an empty object when the dict lacks it
// (a present None is returned as None).
nb::object lookup(nb::handle dict, const char* key) {
  // The call returns a negative number on error, leaves value null when the key is missing, and
  // otherwise gives a new reference, which nb::steal takes over so nothing leaks.
  PyObject* value = nullptr;
  if (PyDict_GetItemStringRef(dict.ptr(), key, &value) < 0) throw_error_already_set();
  return value == nullptr ? nb::object() : nb::steal(value);
}

// An unchangeable snapshot of the dict's (key, value) pairs: lookups in the
// entries may run Python code (a key's __eq__), which can reach a list of
// the pairs and empty it under the loop, but not a tuple.
nb::tuple items_of(nb::handle dict) {
  // The list of pairs is turned into a tuple so that no Python code run during the loop can shrink
  // it.
  nb::object items = nb::steal(checked(PyDict_Items(dict.ptr())));
  return nb::steal<nb::tuple>(checked(PyList_AsTuple(items.ptr())));
}

bool is_dict(nb::handle obj) { return obj.is_valid() && PyDict_Check(obj.ptr()); }

// An absent key gives an empty list, while a present value, even None, goes to to_str_list and is
// checked there.
std::vector<std::string> read_names(nb::handle dict, const char* key) {
  nb::object value = lookup(dict, key);
  if (!value.is_valid()) return {};
  return to_str_list(value.ptr(), key);
}

// 'types' / 'property_types': absent is empty, anything but a dict is refused.
TypeNameMap read_type_names(nb::handle dict, const char* key) {
  TypeNameMap out;
  nb::object value = lookup(dict, key);
  if (!value.is_valid()) return out;
  if (!is_dict(value))
    raise_engine_error(util::type_error(fmt::format("{} must be a dictionary", key)));
  // Each item is a (key, value) pair from items_of; should two keys convert to the same name,
  // insert_or_assign keeps the later one.
  for (nb::handle item : items_of(value)) {
    std::string name = to_str(PyTuple_GET_ITEM(item.ptr(), 0), key);
    std::string type_name = to_str(PyTuple_GET_ITEM(item.ptr(), 1), key);
    out.insert_or_assign(std::move(name), std::move(type_name));
  }
  return out;
}

NodeSchemaDefinition read_node_entry(const std::string& node_type, nb::handle entry) {
  if (!is_dict(entry)) {
    raise_engine_error(
        util::type_error(fmt::format("Schema for node type '{}' must be a dictionary", node_type)));
  }
  NodeSchemaDefinition out;
  out.required = read_names(entry, "required");
  out.optional = read_names(entry, "optional");
  out.types = read_type_names(entry, "types");
  return out;
}

// A missing end raises a key error, such as "Connection 'KNOWS' missing required 'target' field";
// since source is read first, an entry lacking both reports source.
std::string read_end(const std::string& connection_type, nb::handle entry, const char* key) {
  nb::object value = lookup(entry, key);
  if (!value.is_valid()) {
    raise_engine_error(util::key_error(
        fmt::format("Connection '{}' missing required '{}' field", connection_type, key)));
  }
  return to_str(value.ptr(), key);
}

ConnectionSchemaDefinition read_connection_entry(const std::string& connection_type,
                                                 nb::handle entry) {
  if (!is_dict(entry)) {
    raise_engine_error(util::type_error(
        fmt::format("Schema for connection type '{}' must be a dictionary", connection_type)));
  }
  ConnectionSchemaDefinition out;
  out.source = read_end(connection_type, entry, "source");
  out.target = read_end(connection_type, entry, "target");
  // Cardinality is optional: an absent key leaves it unset, while a present value must convert to
  // a string.
  if (nb::object cardinality = lookup(entry, "cardinality"); cardinality.is_valid()) {
    out.cardinality = to_str(cardinality.ptr(), "cardinality");
  }
  out.required_properties = read_names(entry, "required_properties");
  out.property_types = read_type_names(entry, "property_types");
  return out;
}

SchemaDefinition read_schema(nb::handle schema_dict) {
  SchemaDefinition schema;
  // A missing or non-dict 'nodes' is skipped without an error, unlike a bad 'types' entry, which
  // raises; the same holds for 'connections'.
  if (nb::object nodes = lookup(schema_dict, "nodes"); is_dict(nodes)) {
    for (nb::handle item : items_of(nodes)) {
      // Any entry that fails raises out of read_schema, so no partly built schema reaches the
      // store.
      std::string node_type = to_str(PyTuple_GET_ITEM(item.ptr(), 0), "schema_dict");
      NodeSchemaDefinition entry = read_node_entry(node_type, PyTuple_GET_ITEM(item.ptr(), 1));
      schema.add_node_schema(std::move(node_type), std::move(entry));
    }
  }
  if (nb::object connections = lookup(schema_dict, "connections"); is_dict(connections)) {
    for (nb::handle item : items_of(connections)) {
      std::string connection_type = to_str(PyTuple_GET_ITEM(item.ptr(), 0), "schema_dict");
      ConnectionSchemaDefinition entry =
          read_connection_entry(connection_type, PyTuple_GET_ITEM(item.ptr(), 1));
      schema.add_connection_schema(std::move(connection_type), std::move(entry));
    }
  }
  return schema;
}

// ---- Writing the schema dict ---------------------------------------------------

nb::list names_to_py(const std::vector<std::string>& names) {
  nb::list out = py_out::new_list();
  for (const std::string& name : names) out.append(py_out::text_to_py(name));
  return out;
}

nb::dict type_names_to_py(const TypeNameMap& types) {
  nb::dict out = py_out::new_dict();
  for (const auto* entry : util::sorted_entries(types)) {
    out[py_out::text_to_py(entry->first)] = py_out::text_to_py(entry->second);
  }
  return out;
}

nb::dict node_entry_to_py(const NodeSchemaDefinition& entry) {
  nb::dict out = py_out::new_dict();
  // Node entries always carry all three keys, even when they are empty.
  out["required"] = names_to_py(entry.required);
  out["optional"] = names_to_py(entry.optional);
  out["types"] = type_names_to_py(entry.types);
  return out;
}

nb::dict connection_entry_to_py(const ConnectionSchemaDefinition& entry) {
  nb::dict out = py_out::new_dict();
  out["source"] = py_out::text_to_py(entry.source);
  out["target"] = py_out::text_to_py(entry.target);
  // Connection fields that are optional are written only when set or non-empty; reading an absent
  // key gives the same empty value back, so a round trip keeps the schema.
  if (entry.cardinality.has_value()) out["cardinality"] = py_out::text_to_py(*entry.cardinality);
  if (!entry.required_properties.empty()) {
    out["required_properties"] = names_to_py(entry.required_properties);
  }
  if (!entry.property_types.empty()) {
    out["property_types"] = type_names_to_py(entry.property_types);
  }
  return out;
}

// ---- Validation results ----------------------------------------------------------

void set_text(nb::dict& d, const char* key, const std::string& text) {
  d[key] = py_out::text_to_py(text);
}

// The dict always starts with error_type and ends with message; only the variants matched below
// add their own fields, and any other variant gets just those two.
nb::dict error_to_py(const schema_validation::ValidationError& error) {
  namespace sv = schema_validation;
  nb::dict d = py_out::new_dict();
  set_text(d, "error_type", sv::error_type(error));
  if (const auto* e = std::get_if<sv::MissingRequiredField>(&error)) {
    set_text(d, "node_type", e->node_type);
    set_text(d, "node_title", e->node_title);
    set_text(d, "field", e->field);
  } else if (const auto* e = std::get_if<sv::TypeMismatch>(&error)) {
    set_text(d, "node_type", e->node_type);
    set_text(d, "node_title", e->node_title);
    set_text(d, "field", e->field);
    set_text(d, "expected_type", e->expected_type);
    set_text(d, "actual_type", e->actual_type);
  } else if (const auto* e = std::get_if<sv::InvalidConnectionEndpoint>(&error)) {
    set_text(d, "connection_type", e->connection_type);
    set_text(d, "expected_source", e->expected_source);
    set_text(d, "expected_target", e->expected_target);
    set_text(d, "actual_source", e->actual_source);
    set_text(d, "actual_target", e->actual_target);
  } else if (const auto* e = std::get_if<sv::MissingConnectionProperty>(&error)) {
    set_text(d, "connection_type", e->connection_type);
    set_text(d, "source_title", e->source_title);
    set_text(d, "target_title", e->target_title);
    set_text(d, "property", e->property);
  } else if (const auto* e = std::get_if<sv::UndefinedNodeType>(&error)) {
    set_text(d, "node_type", e->node_type);
    // The count is an unsigned 64-bit value turned into a Python int.
    d["count"] = nb::steal(checked(PyLong_FromUnsignedLongLong(e->count)));
  } else if (const auto* e = std::get_if<sv::UndefinedConnectionType>(&error)) {
    set_text(d, "connection_type", e->connection_type);
    d["count"] = nb::steal(checked(PyLong_FromUnsignedLongLong(e->count)));
  }
  set_text(d, "message", sv::message(error));
  return d;
}

}  // namespace

// The whole dict is read before the store is touched, so a bad entry raises with the old schema
// still in place.
PyObject* py_define_schema(KnowledgeGraphObject* self, PyObject* const* args) {
  nb::dict schema_dict = to_dict(args[0], "schema_dict");
  SchemaDefinition schema = read_schema(schema_dict);
  self->kg.store_mut().set_schema(std::move(schema));
  return wrap(self->kg.clone());
}

PyObject* py_validate_schema(KnowledgeGraphObject* self, PyObject* const* args) {
  // strict is false when None is given.
  const bool strict = to_opt_bool(args[0], "strict").value_or(false);
  const schema::DirGraph& store = self->kg.store();
  if (!store.schema_definition().has_value()) {
    raise_engine_error(util::runtime_error("No schema defined. Call define_schema() first."));
  }
  // The validator can fail as a whole, which raises; otherwise each ValidationError it returns
  // becomes one dict in the list.
  auto errors = schema_validation::validate_graph(store, *store.schema_definition(), strict);
  if (!errors.ok()) raise_engine_error(errors.error());
  nb::list out = py_out::new_list();
  for (const auto& error : *errors) out.append(error_to_py(error));
  return release(std::move(out));
}

PyObject* py_has_schema(KnowledgeGraphObject* self, PyObject* const*) {
  return release(nb::bool_(self->kg.store().schema_definition().has_value()));
}

PyObject* py_clear_schema(KnowledgeGraphObject* self, PyObject* const*) {
  self->kg.store_mut().clear_schema();
  return wrap(self->kg.clone());
}

// Returns None when no schema is set; otherwise both 'nodes' and 'connections' are always present,
// even when empty.
PyObject* py_get_schema_definition(KnowledgeGraphObject* self, PyObject* const*) {
  const auto& schema = self->kg.store().schema_definition();
  if (!schema.has_value()) return none();
  nb::dict nodes = py_out::new_dict();
  for (const auto* entry : util::sorted_entries(schema->nodes)) {
    nodes[py_out::text_to_py(entry->first)] = node_entry_to_py(entry->second);
  }
  nb::dict connections = py_out::new_dict();
  for (const auto* entry : util::sorted_entries(schema->connections)) {
    connections[py_out::text_to_py(entry->first)] = connection_entry_to_py(entry->second);
  }
  nb::dict out = py_out::new_dict();
  out["nodes"] = std::move(nodes);
  out["connections"] = std::move(connections);
  return release(std::move(out));
}

}  // namespace mavel::mod
