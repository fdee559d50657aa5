/*
 * Declares the storage, report and index members of KnowledgeGraph as one constant table of
 * MethodSpec rows built with method() and attribute(). Members that may change the store or its
 * indexes take Access::Exclusive, and those that only read it take Access::Shared. load is a
 * module function, so it has no row here.
 */
#pragma once
// The members of KnowledgeGraph for storage upkeep, descriptions, the graph file, reports and index
// commands: each row gives a member's name, the parameters of its text signature, the access it
// takes, its docstring and its body. Rows stand in the class's order; method_table.cpp merges the
// groups' tables.

#include "graph/mod/binder.h"
#include "graph/mod/storage/docstrings.h"
#include "graph/mod/storage/docstrings_indexes.h"
#include "graph/mod/storage/methods_indexes.h"
#include "graph/mod/storage/methods_io.h"
#include "graph/mod/storage/methods_reports.h"

namespace mavel::mod {

// save takes Exclusive access even though it often only writes, because py_save goes through
// store_mut when the save refreshes the store. last_mutation_stats is the only row built with
// attribute(), so it has no text signature or access level of its own.
inline constexpr MethodSpec kStorageMembers[] = {
    method("build_id_indices", "node_types=None", Access::Exclusive, kBuildIdIndicesDoc,
           py_build_id_indices),
    method("reindex", "", Access::Exclusive, kReindexDoc, py_reindex),
    method("vacuum", "", Access::Exclusive, kVacuumDoc, py_vacuum),
    method("graph_info", "", Access::Shared, kGraphInfoDoc, py_graph_info),
    method("node_type_counts", "", Access::Shared, kNodeTypeCountsDoc, py_node_type_counts),
    method("get_schema", "", Access::Shared, kGetSchemaDoc, py_get_schema),
    method("get_selection", "", Access::Shared, kGetSelectionDoc, py_get_selection),
    method("save", "path", Access::Exclusive, kSaveDoc, py_save),
    method("get_last_report", "", Access::Shared, kGetLastReportDoc, py_get_last_report),
    method("get_operation_index", "", Access::Shared, kGetOperationIndexDoc,
           py_get_operation_index),
    method("get_report_history", "", Access::Shared, kGetReportHistoryDoc, py_get_report_history),
    method("create_index", "node_type, property", Access::Exclusive, kCreateIndexDoc,
           py_create_index),
    method("drop_index", "node_type, property", Access::Exclusive, kDropIndexDoc, py_drop_index),
    method("list_indexes", "", Access::Shared, kListIndexesDoc, py_list_indexes),
    method("has_index", "node_type, property", Access::Shared, kHasIndexDoc, py_has_index),
    method("index_stats", "node_type, property", Access::Shared, kIndexStatsDoc, py_index_stats),
    method("rebuild_indexes", "", Access::Exclusive, kRebuildIndexesDoc, py_rebuild_indexes),
    method("create_composite_index", "node_type, properties", Access::Exclusive,
           kCreateCompositeIndexDoc, py_create_composite_index),
    method("drop_composite_index", "node_type, properties", Access::Exclusive,
           kDropCompositeIndexDoc, py_drop_composite_index),
    method("list_composite_indexes", "", Access::Shared, kListCompositeIndexesDoc,
           py_list_composite_indexes),
    method("has_composite_index", "node_type, properties", Access::Shared, kHasCompositeIndexDoc,
           py_has_composite_index),
    method("composite_index_stats", "node_type, properties", Access::Shared,
           kCompositeIndexStatsDoc, py_composite_index_stats),
    attribute("last_mutation_stats", kLastMutationStatsDoc, py_last_mutation_stats),
};

}  // namespace mavel::mod
