#pragma once
// Bodies of the members that read an object's operation reports and its
// Cypher mutation counters. None changes the object.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// get_last_report(): the newest report as a dict, or an empty dict.
PyObject* py_get_last_report(KnowledgeGraphObject* self, PyObject* const* args);
// get_operation_index(): the index of the newest report (0 before any).
PyObject* py_get_operation_index(KnowledgeGraphObject* self, PyObject* const* args);
// get_report_history(): the dicts of all stored reports, oldest first.
PyObject* py_get_report_history(KnowledgeGraphObject* self, PyObject* const* args);
// last_mutation_stats (attribute): the six counters as a dict, or None.
PyObject* py_last_mutation_stats(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
