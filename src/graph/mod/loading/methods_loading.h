#pragma once
// Bodies of add_nodes and add_connections: read a pandas DataFrame through
// the intake, run the loader on this object's private store, reset this
// object's selection, keep a copy of the report and return the report dict.
//
// Everything up to the intake happens before the store is touched, so an
// argument or intake error leaves the object unchanged.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// add_nodes(data, node_type, unique_id_field, node_title_field=None,
// columns=None, conflict_handling=None, skip_columns=None, column_types=None).
PyObject* py_add_nodes(KnowledgeGraphObject* self, PyObject* const* args);

// add_connections(data, connection_type, source_type, source_id_field,
// target_type, target_id_field, source_title_field=None,
// target_title_field=None, columns=None, skip_columns=None,
// conflict_handling=None, column_types=None).
PyObject* py_add_connections(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
