#pragma once
// Body of the `node_types` attribute.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// node_types (attribute): the store's node type names as a list of str.
PyObject* py_node_types(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
