#pragma once
// Bodies of the schema calls: define_schema, validate_schema, has_schema,
// clear_schema and get_schema_definition.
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

}  // namespace mavel::mod
