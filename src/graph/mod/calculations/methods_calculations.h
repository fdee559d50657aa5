#pragma once
// Bodies of the calculation members: statistics, calculate and count.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// statistics(property, level_index): per-group figures of one property as parallel lists.
PyObject* py_statistics(KnowledgeGraphObject* self, PyObject* const* args);

// calculate(expression, level_index, store_as, keep_selection, aggregate_connections).
PyObject* py_calculate(KnowledgeGraphObject* self, PyObject* const* args);
// count(level_index, group_by_parent, store_as, keep_selection).
PyObject* py_count(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
