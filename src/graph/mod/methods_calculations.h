#pragma once
// Bodies of the calculation members: statistics, calculate and count.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// statistics(property, level_index): per-group figures of one property as parallel lists.
PyObject* py_statistics(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
