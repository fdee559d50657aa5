#pragma once
// Bodies of the node retrieval calls: get_nodes, node_count, indices,
// get_ids, id_values and get_node_by_id.
//
// All but get_node_by_id read the store and the last selection level and
// change nothing. get_node_by_id answers from the type's id index; it builds
// the index (on a private copy of the store when the store is shared) only
// when the type has none yet.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// get_nodes(max_nodes=None, indices=None, parent_type=None, parent_info=None,
// flatten_single_parent=True) -> list of node dicts, or dict of groups.
PyObject* py_get_nodes(KnowledgeGraphObject* self, PyObject* const* args);
// node_count() -> int: the entries of the last level, live or not.
PyObject* py_node_count(KnowledgeGraphObject* self, PyObject* const* args);
// indices() -> list of int: the node indices of the last level, live or not.
PyObject* py_indices(KnowledgeGraphObject* self, PyObject* const* args);
// get_ids() -> list of {"id", "title", "type"} for the live nodes of the last level.
PyObject* py_get_ids(KnowledgeGraphObject* self, PyObject* const* args);
// id_values() -> list of the ids of the live nodes of the last level.
PyObject* py_id_values(KnowledgeGraphObject* self, PyObject* const* args);
// get_node_by_id(node_type, node_id) -> node dict or None.
PyObject* py_get_node_by_id(KnowledgeGraphObject* self, PyObject* const* args);

// The per-group reads below take a level that no call has narrowed as no
// node (a fresh object gives an empty dict, not the whole graph).

// get_connections(indices=None, parent_info=None, include_node_properties=None,
// flatten_single_parent=True) -> dict of connection records per node.
PyObject* py_get_connections(KnowledgeGraphObject* self, PyObject* const* args);
// get_titles(max_nodes=None, indices=None) -> group title -> list of titles.
PyObject* py_get_titles(KnowledgeGraphObject* self, PyObject* const* args);
// get_properties(properties, max_nodes=None, indices=None) -> group title ->
// list of value tuples.
PyObject* py_get_properties(KnowledgeGraphObject* self, PyObject* const* args);
// unique_values(property, group_by_parent, level_index, indices, store_as,
// max_length, keep_selection) -> group title -> distinct values; with
// store_as, each parent's sorted distinct texts joined with ", " are stored
// on the parent and a new graph object is returned (the caller's selection
// is reset unless keep_selection).
PyObject* py_unique_values(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
