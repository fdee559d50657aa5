#pragma once
// Bodies of the graph algorithm calls: path questions between two nodes named
// by type and id, components, communities, centralities and the degrees of
// the selected nodes.
//
// They only read: no copy of the object, no private store or selection, no
// plan step, no report. Arguments are all converted before any id is
// resolved, so a wrong argument type raises before a not-found error. The
// algorithms themselves live in graph/graph_algorithms and never fail.

#include <nanobind/nanobind.h>

#include "graph/mod/knowledge_graph.h"

namespace mavel::mod {

// shortest_path(source_type, source_id, target_type, target_id) -> dict or None.
PyObject* py_shortest_path(KnowledgeGraphObject* self, PyObject* const* args);
// shortest_path_length(...) -> int or None.
PyObject* py_shortest_path_length(KnowledgeGraphObject* self, PyObject* const* args);
// shortest_path_lengths_batch(node_type, pairs) -> list of int or None.
PyObject* py_shortest_path_lengths_batch(KnowledgeGraphObject* self, PyObject* const* args);
// shortest_path_ids(...) -> list of ids or None.
PyObject* py_shortest_path_ids(KnowledgeGraphObject* self, PyObject* const* args);
// shortest_path_indices(...) -> list of int or None.
PyObject* py_shortest_path_indices(KnowledgeGraphObject* self, PyObject* const* args);
// all_paths(source_type, source_id, target_type, target_id, max_hops) -> list of dicts.
PyObject* py_all_paths(KnowledgeGraphObject* self, PyObject* const* args);
// are_connected(...) -> bool.
PyObject* py_are_connected(KnowledgeGraphObject* self, PyObject* const* args);
// connected_components(weak=None, titles_only=None) -> list of lists.
PyObject* py_connected_components(KnowledgeGraphObject* self, PyObject* const* args);
// louvain_communities(weight_property=None, resolution=None) -> dict.
PyObject* py_louvain_communities(KnowledgeGraphObject* self, PyObject* const* args);
// label_propagation(max_iterations=None) -> dict.
PyObject* py_label_propagation(KnowledgeGraphObject* self, PyObject* const* args);
// degree_centrality(normalized=None, top_k=None, as_dict=None) -> list or dict.
PyObject* py_degree_centrality(KnowledgeGraphObject* self, PyObject* const* args);
// closeness_centrality(normalized=None, top_k=None, as_dict=None) -> list or dict.
PyObject* py_closeness_centrality(KnowledgeGraphObject* self, PyObject* const* args);
// betweenness_centrality(normalized=None, sample_size=None, top_k=None, as_dict=None).
PyObject* py_betweenness_centrality(KnowledgeGraphObject* self, PyObject* const* args);
// pagerank(damping_factor=None, max_iterations=None, tolerance=None, top_k=None, as_dict=None).
PyObject* py_pagerank(KnowledgeGraphObject* self, PyObject* const* args);
// get_degrees() -> dict title -> int over the last selection level.
PyObject* py_get_degrees(KnowledgeGraphObject* self, PyObject* const* args);

}  // namespace mavel::mod
