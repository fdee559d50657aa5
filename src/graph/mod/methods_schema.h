/*
 * Declares the five schema entry points and keeps their docstrings together. The signature
 * comments give the Python-level shape, and the docstrings spell out the dict layout on each side.
 * get_schema_definition writes a dict that define_schema accepts, so the two formats must change
 * together.
 */
#pragma once
// Bodies of the schema calls: define_schema, validate_schema, has_schema,
// clear_schema and get_schema_definition, with their docstrings.
//
// define_schema reads the whole dict into a new SchemaDefinition before it
// touches the store, so a malformed entry leaves the old schema in place. It
// and clear_schema take write access to the store (copy-on-write: objects
// that shared the old store keep it) and return a clone of the object.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// define_schema(schema_dict) -> new KnowledgeGraph.
PyObject* py_define_schema(KnowledgeGraphObject* self, PyObject* const* args);
// validate_schema(strict=None) -> list of error dicts.
PyObject* py_validate_schema(KnowledgeGraphObject* self, PyObject* const* args);
// has_schema() -> bool.
PyObject* py_has_schema(KnowledgeGraphObject* self, PyObject* const* args);
// clear_schema() -> new KnowledgeGraph.
PyObject* py_clear_schema(KnowledgeGraphObject* self, PyObject* const* args);
// get_schema_definition() -> dict or None.
PyObject* py_get_schema_definition(KnowledgeGraphObject* self, PyObject* const* args);

// The docstring commits the parser to these rules. Unknown keys, and values of 'nodes' or
// 'connections' that are not dicts, are ignored. Type names match in any case, so 'INT' and 'i64'
// both mean int. 'id', 'type' and 'title' never count as missing. A connection without 'source' or
// 'target' raises KeyError, and cardinality and property types are stored but never checked.
inline constexpr const char kDefineSchemaDoc[] =
    "Set the graph's schema from a dict; returns a new graph object.\n"
    "\n"
    "The schema replaces any earlier one whole. It constrains nothing when set:\n"
    "``validate_schema`` checks the graph against it when asked. Keys not listed\n"
    "below are ignored.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "schema_dict : dict\n"
    "    ``{'nodes': {node_type: entry}, 'connections': {connection_type: entry}}``,\n"
    "    both optional (a value that is not a dict is ignored). A node entry may hold\n"
    "    'required' and 'optional' (sequences of str; 'id', 'type' and 'title'\n"
    "    always count as present) and 'types' (dict of field name to type name:\n"
    "    str/string, int/i64/integer, f64/float/double/number, bool/boolean,\n"
    "    date/datetime, null, any case; other names are not checked). A\n"
    "    connection entry needs 'source' and 'target' (node types, str) and may\n"
    "    hold 'cardinality' (str), 'required_properties' (sequence of str) and\n"
    "    'property_types' (dict of str to str); cardinality and property types\n"
    "    are stored, not checked.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "KnowledgeGraph\n"
    "    A new object sharing this object's (changed) store and selection.\n"
    "\n"
    "Raises\n"
    "------\n"
    "TypeError\n"
    "    An entry, 'types' or 'property_types' that is not a dict, or a name,\n"
    "    list or type name of the wrong type.\n"
    "KeyError\n"
    "    A connection entry without 'source' or 'target'.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g = g.define_schema({'nodes': {'Person': {'required': ['age'], 'types': {'age': "
    "'int'}}}})\n"
    ">>> g.has_schema()\n"
    "True";

// The error order is part of the contract: node errors, then undefined node types (strict only),
// then connection errors, then undefined connection types (strict only). 'message' is the last key
// of each dict.
inline constexpr const char kValidateSchemaDoc[] =
    "Check the graph against its schema; returns a list of error dicts.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "strict : bool, optional\n"
    "    When True, node and connection types of the graph that the schema does\n"
    "    not define are reported too. Default False.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "list of dict\n"
    "    One dict per violation, empty when the graph conforms: 'error_type'\n"
    "    (missing_required_field, type_mismatch, invalid_connection_endpoint,\n"
    "    missing_connection_property, undefined_node_type or\n"
    "    undefined_connection_type), the fields of that kind (node_type,\n"
    "    node_title, field, expected_type, actual_type, connection_type, ...),\n"
    "    then 'message', a readable sentence. Node errors come first, then\n"
    "    undefined node types, connection errors, undefined connection types.\n"
    "\n"
    "Raises\n"
    "------\n"
    "RuntimeError\n"
    "    The graph has no schema.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> errors = g.validate_schema(strict=True)\n"
    ">>> [e['message'] for e in errors]";

// Tells an empty schema from no schema: after define_schema({}) this returns True, and
// validate_schema no longer raises RuntimeError.
inline constexpr const char kHasSchemaDoc[] =
    "True when the graph has a schema.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "bool\n"
    "    True after ``define_schema`` (even with an empty dict), False on a new\n"
    "    graph and after ``clear_schema``.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> KnowledgeGraph().has_schema()\n"
    "False";

// As with define_schema, the change is made under copy-on-write, so the example rebinds g to the
// returned object.
inline constexpr const char kClearSchemaDoc[] =
    "Remove the graph's schema; returns a new graph object.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "KnowledgeGraph\n"
    "    A new object sharing this object's (changed) store and selection.\n"
    "    Objects that shared the store before the call keep their schema.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g = g.clear_schema()\n"
    ">>> g.has_schema()\n"
    "False";

// Connection entries leave out 'cardinality', 'required_properties' and 'property_types' when
// unset, so a round trip through define_schema keeps them unset. Node entries always carry
// 'required', 'optional' and 'types', even when they are empty.
inline constexpr const char kGetSchemaDefinitionDoc[] =
    "The graph's schema as a dict, or None when it has none.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "dict or None\n"
    "    ``{'nodes': {type: {'required': [...], 'optional': [...], 'types':\n"
    "    {...}}}, 'connections': {type: {'source': ..., 'target': ...}}}``; a\n"
    "    connection entry also holds 'cardinality', 'required_properties' and\n"
    "    'property_types' when they are set. Given back to ``define_schema`` it\n"
    "    sets an equal schema. A new dict on every call.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> g.define_schema({'nodes': {'Person': {}}}).get_schema_definition()\n"
    "{'nodes': {'Person': {'required': [], 'optional': [], 'types': {}}}, 'connections': {}}";

}  // namespace mavel::mod
