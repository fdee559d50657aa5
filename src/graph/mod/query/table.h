#pragma once
// The members of KnowledgeGraph for the pattern language and Cypher: each row gives a member's
// name, the parameters of its text signature, the access it takes, its docstring and its
// body. Rows stand in the class's order; method_table.cpp merges the groups' tables.

#include "graph/mod/binder.h"
#include "graph/mod/query/docstrings.h"
#include "graph/mod/query/methods_cypher.h"
#include "graph/mod/query/methods_pattern.h"

namespace mavel::mod {

inline constexpr MethodSpec kQueryMembers[] = {
    method("match_pattern", "pattern, max_matches=None", Access::Shared, kMatchPatternDoc,
           py_match_pattern),
    method("cypher", "query, *, to_df=False, params=None", Access::Exclusive, kCypherDoc,
           py_cypher),
};

}  // namespace mavel::mod
