#pragma once
// Bodies of export and export_string. Both only read the object, its store
// and its selection.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// export(path, format=None, selection_only=None) -> None.
PyObject* py_export(KnowledgeGraphObject* self, PyObject* const* args);
// export_string(format, selection_only=None) -> str.
PyObject* py_export_string(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
