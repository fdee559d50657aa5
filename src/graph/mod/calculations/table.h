#pragma once
// The members of KnowledgeGraph for statistics, calculations and counts: each row gives a member's
// name, the parameters of its text signature, the access it takes, its docstring and its
// body. Rows stand in the class's order; method_table.cpp merges the groups' tables.

#include "graph/mod/binder.h"
#include "graph/mod/calculations/docstrings.h"
#include "graph/mod/calculations/methods_calculations.h"

namespace mavel::mod {

inline constexpr MethodSpec kCalculationsMembers[] = {
    method("statistics", "property, level_index", Access::Shared, kStatisticsDoc, py_statistics),
    method("calculate",
           "expression, level_index=None, store_as=None, keep_selection=None, "
           "aggregate_connections=None",
           Access::Exclusive, kCalculateDoc, py_calculate),
    method("count", "level_index, group_by_parent, store_as, keep_selection", Access::Exclusive,
           kCountDoc, py_count),
};

}  // namespace mavel::mod
