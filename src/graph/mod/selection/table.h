/*
 * Binds the Python-facing selection, traversal, set-operation and subgraph members at compile
 * time. Each MethodSpec row is made by `method`, pairing the name, signature text and access mode
 * with a docstring from the two docstring headers and a body from methods_selection.h or
 * methods_traversal.h. Read-only members such as explain, the set operations, to_subgraph and
 * subgraph_stats take Access::Shared. The rest take Access::Exclusive.
 */
#pragma once
// The members of KnowledgeGraph for the narrowing calls, traversal, set operations, expansion and
// subgraphs: each row gives a member's name, the parameters of its text signature, the access it
// takes, its docstring and its body. Rows stand in the class's order; method_table.cpp merges the
// groups' tables.

#include "graph/mod/binder.h"
#include "graph/mod/selection/docstrings.h"
#include "graph/mod/selection/docstrings_traversal.h"
#include "graph/mod/selection/methods_selection.h"
#include "graph/mod/selection/methods_traversal.h"

namespace mavel::mod {

// Each signature's parameter order must match the positions the body reads. For traverse,
// sort_target is sixth in the text and is read as args[5] in py_traverse. Reordering the text
// without changing the body would hand each value to the wrong parameter.
inline constexpr MethodSpec kSelectionMembers[] = {
    method("type_filter", "node_type, sort=None, max_nodes=None", Access::Exclusive, kTypeFilterDoc,
           py_type_filter),
    method("filter", "conditions, sort=None, max_nodes=None", Access::Exclusive, kFilterDoc,
           py_filter),
    method("filter_orphans", "include_orphans=None, sort=None, max_nodes=None", Access::Exclusive,
           kFilterOrphansDoc, py_filter_orphans),
    method("sort", "sort, ascending=None", Access::Exclusive, kSortDoc, py_sort),
    method("max_nodes", "max_per_group", Access::Exclusive, kMaxNodesDoc, py_max_nodes),
    method("valid_at", "date, date_from_field=None, date_to_field=None", Access::Exclusive,
           kValidAtDoc, py_valid_at),
    method("valid_during", "start_date, end_date, date_from_field=None, date_to_field=None",
           Access::Exclusive, kValidDuringDoc, py_valid_during),
    method("explain", "", Access::Shared, kExplainDoc, py_explain),
    method("traverse",
           "connection_type, level_index=None, direction=None, filter_target=None, "
           "filter_connection=None, sort_target=None, max_nodes=None, new_level=None",
           Access::Exclusive, kTraverseDoc, py_traverse),
    method("children_properties_to_list",
           "property=None, filter=None, sort=None, max_nodes=None, store_as=None, "
           "max_length=None, keep_selection=None",
           Access::Exclusive, kChildrenPropertiesToListDoc, py_children_properties_to_list),
    method("clear", "", Access::Exclusive, kClearDoc, py_clear),
    method("union", "other", Access::Shared, kUnionDoc, py_union),
    method("intersection", "other", Access::Shared, kIntersectionDoc, py_intersection),
    method("difference", "other", Access::Shared, kDifferenceDoc, py_difference),
    method("symmetric_difference", "other", Access::Shared, kSymmetricDifferenceDoc,
           py_symmetric_difference),
    method("expand", "hops=None", Access::Exclusive, kExpandDoc, py_expand),
    method("to_subgraph", "", Access::Shared, kToSubgraphDoc, py_to_subgraph),
    method("subgraph_stats", "", Access::Shared, kSubgraphStatsDoc, py_subgraph_stats),
};

}  // namespace mavel::mod
