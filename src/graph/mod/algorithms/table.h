/*
 * Declares, at compile time, the table of rows that bind Python-visible graph-algorithm members to
 * their bodies. Each row goes through the consteval method(), which parses the parameter text into
 * a Signature. A malformed parameter list or a null body therefore fails the build instead of
 * failing at import. Every row asks for shared access, so these calls never change the object.
 */
#pragma once
// The members of KnowledgeGraph for the graph algorithms: each row gives a member's
// name, the parameters of its text signature, the access it takes, its docstring and its
// body. Rows stand in the class's order; method_table.cpp merges the groups' tables.

#include "graph/mod/algorithms/docstrings.h"
#include "graph/mod/algorithms/methods_algorithms.h"
#include "graph/mod/binder.h"

namespace mavel::mod {

// A parameter written with "=None" counts as having a default, so an omitted argument reaches the
// body as nullptr; the body picks the actual default. The parameters without "=" are required and
// positional: shortest_path needs all four, and calling it with three raises the binder's "missing
// 1 required positional argument" TypeError. get_degrees has empty text, so its signature count is
// zero and MemberTable registers it as METH_NOARGS.
inline constexpr MethodSpec kAlgorithmsMembers[] = {
    method("shortest_path", "source_type, source_id, target_type, target_id", Access::Shared,
           kShortestPathDoc, py_shortest_path),
    method("shortest_path_length", "source_type, source_id, target_type, target_id", Access::Shared,
           kShortestPathLengthDoc, py_shortest_path_length),
    method("shortest_path_lengths_batch", "node_type, pairs", Access::Shared,
           kShortestPathLengthsBatchDoc, py_shortest_path_lengths_batch),
    method("shortest_path_ids", "source_type, source_id, target_type, target_id", Access::Shared,
           kShortestPathIdsDoc, py_shortest_path_ids),
    method("shortest_path_indices", "source_type, source_id, target_type, target_id",
           Access::Shared, kShortestPathIndicesDoc, py_shortest_path_indices),
    method("all_paths", "source_type, source_id, target_type, target_id, max_hops", Access::Shared,
           kAllPathsDoc, py_all_paths),
    method("connected_components", "weak=None, titles_only=None", Access::Shared,
           kConnectedComponentsDoc, py_connected_components),
    method("are_connected", "source_type, source_id, target_type, target_id", Access::Shared,
           kAreConnectedDoc, py_are_connected),
    method("get_degrees", "", Access::Shared, kGetDegreesDoc, py_get_degrees),
    method("betweenness_centrality", "normalized=None, sample_size=None, top_k=None, as_dict=None",
           Access::Shared, kBetweennessCentralityDoc, py_betweenness_centrality),
    method("pagerank",
           "damping_factor=None, max_iterations=None, tolerance=None, top_k=None, as_dict=None",
           Access::Shared, kPagerankDoc, py_pagerank),
    method("degree_centrality", "normalized=None, top_k=None, as_dict=None", Access::Shared,
           kDegreeCentralityDoc, py_degree_centrality),
    method("closeness_centrality", "normalized=None, top_k=None, as_dict=None", Access::Shared,
           kClosenessCentralityDoc, py_closeness_centrality),
    method("louvain_communities", "weight_property=None, resolution=None", Access::Shared,
           kLouvainCommunitiesDoc, py_louvain_communities),
    method("label_propagation", "max_iterations=None", Access::Shared, kLabelPropagationDoc,
           py_label_propagation),
};

}  // namespace mavel::mod
