#pragma once
// Bodies of the narrowing selection calls (type_filter, filter,
// filter_orphans, sort, max_nodes, valid_at, valid_during) and of clear and
// explain.
//
// A narrowing call converts its arguments first (a bad argument raises before
// anything changes), then copies the object, gives the copy a private
// selection, runs the engine against the shared store and returns the copy:
// the object it was called on keeps its selection and plan.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// type_filter(node_type, sort=None, max_nodes=None) -> new KnowledgeGraph.
PyObject* py_type_filter(KnowledgeGraphObject* self, PyObject* const* args);
// filter(conditions, sort=None, max_nodes=None) -> new KnowledgeGraph.
PyObject* py_filter(KnowledgeGraphObject* self, PyObject* const* args);
// filter_orphans(include_orphans=None, sort=None, max_nodes=None) -> new KnowledgeGraph.
PyObject* py_filter_orphans(KnowledgeGraphObject* self, PyObject* const* args);
// sort(sort, ascending=None) -> new KnowledgeGraph.
PyObject* py_sort(KnowledgeGraphObject* self, PyObject* const* args);
// max_nodes(max_per_group) -> new KnowledgeGraph.
PyObject* py_max_nodes(KnowledgeGraphObject* self, PyObject* const* args);
// valid_at(date, date_from_field=None, date_to_field=None) -> new KnowledgeGraph.
PyObject* py_valid_at(KnowledgeGraphObject* self, PyObject* const* args);
// valid_during(start_date, end_date, date_from_field=None, date_to_field=None).
PyObject* py_valid_during(KnowledgeGraphObject* self, PyObject* const* args);
// clear() -> None: resets this object's own selection (others sharing it keep theirs).
PyObject* py_clear(KnowledgeGraphObject* self, PyObject* const* args);
// explain() -> str: the plan of this object's selection chain.
PyObject* py_explain(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
