#pragma once
// Bodies of the storage members: save and the module function load, the
// upkeep calls reindex and vacuum, the figures graph_info and
// node_type_counts, and the description texts get_schema and get_selection.

#include <nanobind/nanobind.h>

#include <string>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// Before a save or export to a name of an open descriptor (/dev/stdout and
// the like): flushes sys.stdout and sys.stderr, so that what the program
// printed comes first in the stream. Nothing for any other path.
void flush_python_streams_for(const std::string& path);

// save(path): writes the store to a graph file; IOError on failure.
PyObject* py_save(KnowledgeGraphObject* self, PyObject* const* args);
// load(path), the module function (`self` is nullptr): a new KnowledgeGraph
// read from a graph file; IOError on failure.
PyObject* py_load(KnowledgeGraphObject* self, PyObject* const* args);

// reindex(): rebuilds every derived index of the (private) store; None.
PyObject* py_reindex(KnowledgeGraphObject* self, PyObject* const* args);
// vacuum(): compacts node slots; a fresh selection when nodes were renumbered.
PyObject* py_vacuum(KnowledgeGraphObject* self, PyObject* const* args);
// graph_info(): storage figures and the version stamp, as a dict.
PyObject* py_graph_info(KnowledgeGraphObject* self, PyObject* const* args);
// node_type_counts(): node type -> length of its type list.
PyObject* py_node_type_counts(KnowledgeGraphObject* self, PyObject* const* args);

// get_schema() / get_selection(): the description texts.
PyObject* py_get_schema(KnowledgeGraphObject* self, PyObject* const* args);
PyObject* py_get_selection(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
