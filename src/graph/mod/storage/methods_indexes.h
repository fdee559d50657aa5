#pragma once
// Bodies of the index members: single-property and composite indexes
// (create, drop, test, list, statistics, rebuild) and build_id_indices.
// Members that change indexes make the store private first, also when they
// turn out to change nothing; the reading members never copy it. None of them
// raises for a missing index, type or property.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

PyObject* py_create_index(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_drop_index(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_list_indexes(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_has_index(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_index_stats(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_rebuild_indexes(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_create_composite_index(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_drop_composite_index(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_list_composite_indexes(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_has_composite_index(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_composite_index_stats(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_build_id_indices(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
