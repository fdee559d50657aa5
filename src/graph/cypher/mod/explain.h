#pragma once
// EXPLAIN: the plan text of a planned query, one numbered line per clause naming the
// operator that runs it, then a line on the optimizations applied.

#include <string>
#include <vector>

#include "graph/cypher/ast/ast.h"

namespace mavel::cypher {

// "Query Plan:" and one line "  {k}. {operator}" per top-level clause (the query after a
// UNION is not described), plus "Optimizations: optional_match_fusion={n}" when the planner
// fused clauses; lines joined by "\n" without a final line feed. Never fails.
std::string generate_explain_plan(const ast::CypherQuery& query);

// The short form of an expression in plan lines: n.age, n, Int64(30), count(DISTINCT n), *;
// the debug text for every other kind.
std::string format_expr(const ast::Expression& expression);

// The node types named by the node elements of the patterns, in order, duplicates kept.
std::vector<std::string> collect_node_types(const std::vector<ast::Pattern>& patterns);

}  // namespace mavel::cypher
