#pragma once
// Bodies of the calls that write onto existing nodes and connections from a
// selection: update and selection_to_new_connections.
//
// Both change the store of the object they are called on (copy-on-write:
// other objects that shared it keep the old state) and return a new object
// that shares the changed store, with the call's report added to a copy of
// the caller's reports; the caller's own selection and reports are unchanged.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// update(properties, keep_selection=None) -> {"graph", "nodes_updated", "report_index"}.
PyObject* py_update(KnowledgeGraphObject* self, PyObject* const* args);
// selection_to_new_connections(connection_type, keep_selection, conflict_handling) -> new graph.
PyObject* py_selection_to_new_connections(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
