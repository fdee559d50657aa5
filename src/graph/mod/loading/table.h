#pragma once
// The members of KnowledgeGraph for the loads, updates and connections made from a selection: each
// row gives a member's name, the parameters of its text signature, the access it takes, its
// docstring and its body. Rows stand in the class's order; method_table.cpp merges the groups'
// tables.

#include "graph/mod/binder.h"
#include "graph/mod/loading/docstrings.h"
#include "graph/mod/loading/methods_bulk.h"
#include "graph/mod/loading/methods_loading.h"
#include "graph/mod/loading/methods_node_types.h"
#include "graph/mod/loading/methods_update.h"

namespace mavel::mod {

inline constexpr MethodSpec kLoadingMembers[] = {
    method("add_nodes",
           "data, node_type, unique_id_field, node_title_field=None, columns=None, "
           "conflict_handling=None, skip_columns=None, column_types=None",
           Access::Exclusive, kAddNodesDoc, py_add_nodes),
    method("add_connections",
           "data, connection_type, source_type, source_id_field, target_type, target_id_field, "
           "source_title_field=None, target_title_field=None, columns=None, skip_columns=None, "
           "conflict_handling=None, column_types=None",
           Access::Exclusive, kAddConnectionsDoc, py_add_connections),
    attribute("node_types", kNodeTypesDoc, py_node_types),
    method("add_nodes_bulk", "nodes", Access::Exclusive, kAddNodesBulkDoc, py_add_nodes_bulk),
    method("add_connections_bulk", "connections", Access::Exclusive, kAddConnectionsBulkDoc,
           py_add_connections_bulk),
    method("add_connections_from_source", "connections", Access::Exclusive,
           kAddConnectionsFromSourceDoc, py_add_connections_from_source),
    method("add_connections_internal", "connections, filter_to_loaded", Access::Exclusive,
           kAddConnectionsInternalDoc, py_add_connections_internal),
    method("update", "properties, keep_selection=None", Access::Exclusive, kUpdateDoc, py_update),
    method("selection_to_new_connections", "connection_type, keep_selection, conflict_handling",
           Access::Exclusive, kSelectionToNewConnectionsDoc, py_selection_to_new_connections),
};

}  // namespace mavel::mod
