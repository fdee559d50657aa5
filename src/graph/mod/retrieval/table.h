#pragma once
// The members of KnowledgeGraph for the calls that read the selection back as dicts, lists and
// DataFrames: each row gives a member's name, the parameters of its text signature, the access it
// takes, its docstring and its body. Rows stand in the class's order; method_table.cpp merges the
// groups' tables.

#include "graph/mod/binder.h"
#include "graph/mod/retrieval/docstrings.h"
#include "graph/mod/retrieval/methods_dataframe.h"
#include "graph/mod/retrieval/methods_retrieval.h"

namespace mavel::mod {

inline constexpr MethodSpec kRetrievalMembers[] = {
    method("get_nodes",
           "max_nodes=None, indices=None, parent_type=None, parent_info=None, "
           "flatten_single_parent=True",
           Access::Shared, kGetNodesDoc, py_get_nodes),
    method("to_df", "*, include_type=True, include_id=True", Access::Shared, kToDfDoc, py_to_df),
    light_method("node_count", kNodeCountDoc, py_node_count),
    method("indices", "", Access::Shared, kIndicesDoc, py_indices),
    method("get_ids", "", Access::Shared, kGetIdsDoc, py_get_ids),
    method("id_values", "", Access::Shared, kIdValuesDoc, py_id_values),
    method("get_node_by_id", "node_type, node_id", Access::Exclusive, kGetNodeByIdDoc,
           py_get_node_by_id),
    method("get_connections",
           "indices=None, parent_info=None, include_node_properties=None, "
           "flatten_single_parent=True",
           Access::Shared, kGetConnectionsDoc, py_get_connections),
    method("get_titles", "max_nodes=None, indices=None", Access::Shared, kGetTitlesDoc,
           py_get_titles),
    method("get_properties", "properties, max_nodes=None, indices=None", Access::Shared,
           kGetPropertiesDoc, py_get_properties),
    method("unique_values",
           "property, group_by_parent, level_index, indices, store_as, max_length, "
           "keep_selection",
           Access::Exclusive, kUniqueValuesDoc, py_unique_values),
};

}  // namespace mavel::mod
