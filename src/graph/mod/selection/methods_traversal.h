#pragma once
// Bodies of the calls that walk and combine selections: traverse, the four
// set operations, expand, to_subgraph and subgraph_stats.
//
// traverse, expand and the set operations are narrowing calls: they convert
// their arguments first, then copy the object, give the copy a private
// selection, run the engine against the shared store and return the copy.
// to_subgraph returns a new object on a new store; subgraph_stats only reads.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// traverse(connection_type, level_index=None, direction=None, filter_target=None,
// filter_connection=None, sort_target=None, max_nodes=None, new_level=None).
PyObject* py_traverse(KnowledgeGraphObject* self, PyObject* const* args);
// union(other), intersection(other), difference(other),
// symmetric_difference(other) -> new KnowledgeGraph.
PyObject* py_union(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_intersection(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_difference(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_symmetric_difference(KnowledgeGraphObject* self, PyObject* const* args);
// expand(hops=None) -> new KnowledgeGraph (hops defaults to 1).
PyObject* py_expand(KnowledgeGraphObject* self, PyObject* const* args);
// to_subgraph() -> new, independent KnowledgeGraph.
PyObject* py_to_subgraph(KnowledgeGraphObject* self, PyObject* const* args);
// subgraph_stats() -> dict "node_count", "edge_count", "node_types", "connection_types".
PyObject* py_subgraph_stats(KnowledgeGraphObject* self, PyObject* const* args);
// children_properties_to_list(property=None, filter=None, sort=None,
// max_nodes=None, store_as=None, max_length=None, keep_selection=None) ->
// parent title -> joined texts, or with store_as a new KnowledgeGraph whose
// store holds the texts on the parents. The optional narrowing works on a
// private copy of the selection, never on the caller's.
PyObject* py_children_properties_to_list(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
