#pragma once
// Bodies of the bulk loaders: many node types or connection types in one
// call, from a list of specification dicts. Each specification runs the
// single-type loader (graph/maintain_graph/maintain_graph.h) with fixed options on a table
// read by the DataFrame intake; the result is a dict of counts per type name
// and no operation report is stored.
//
// An error stops the loop at its specification: the specifications loaded
// before it stay in the store, and the selection is not reset.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// add_nodes_bulk(nodes): {node type: nodes created + updated}, a later
// specification of the same type replacing the earlier count.
PyObject* py_add_nodes_bulk(KnowledgeGraphObject* self, PyObject* const* args);

// add_connections_bulk(connections): {connection name: connections created}.
PyObject* py_add_connections_bulk(KnowledgeGraphObject* self, PyObject* const* args);

// add_connections_from_source(connections): as add_connections_bulk, but a
// specification whose source or target type is not in the graph is skipped.
PyObject* py_add_connections_from_source(KnowledgeGraphObject* self, PyObject* const* args);

// add_connections_internal(connections, filter_to_loaded): the two above,
// chosen by the flag.
PyObject* py_add_connections_internal(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
