#pragma once
// The Cypher planner: rewrites a parsed query in place before EXPLAIN or execution.
//
// 1. Push-down: equalities of a WHERE directly after a MATCH (property of a node variable of
//    that MATCH = literal or given parameter) move into the node elements as
//    PropertyMatcher::WhereEquals, so the matcher can test them while choosing candidates.
//    A moved condition keeps WHERE's own equality and field reading, so moving never changes
//    an answer: Null and NaN values, the keys type/label/node_type (they read the node type)
//    and keys the element already tests stay in the WHERE.
// 2. Fusion: an OPTIONAL MATCH followed by a WITH that keeps exactly the rows' own variables
//    and counts a variable the OPTIONAL MATCH binds becomes one
//    Clause FusedOptionalMatchAggregate, counted per input row. It fuses only where the
//    fused clause gives what the two clauses give (see fusion.cpp).
//
// How the rewritten clauses then run (counting, grouping or stopping early) is the executor's
// physical plan (executor/physical_plan.h).
//
// The passes are single linear walks over the clause list and never fail.

#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/functional/function_ref.h"
#include "datatypes/values/values.h"
#include "graph/cypher/ast/ast.h"
#include "util/result.h"

namespace mavel::schema {
class DirGraph;
}

namespace mavel::cypher::planner {

using values::Value;
// Parameter name (without '$') -> value, as the cypher call converted them.
using Params = absl::flat_hash_map<std::string, Value>;

// One equality taken out of a WHERE: variable.property = value.
struct PushedCondition {
  std::string variable;
  std::string property;
  Value value;
};

// Rewrites `query.clauses` in place. `graph` is not consulted (it may be null).
void optimize(ast::CypherQuery& query, const schema::DirGraph* graph, const Params& params);

// Splits `predicate` (not changed) into the equalities on the given node variables that may
// move into a pattern, appended to `conditions` in written order, and the remainder (absent
// when nothing is left). Only the conjuncts of a top-level AND tree are looked at; OR, NOT
// and everything below them stay whole. `accept` decides, in written order, whether a
// movable equality really moves; a refused one stays in the remainder.
std::optional<ast::Predicate> extract_from_predicate(
    const ast::Predicate& predicate, const std::vector<std::string>& variables,
    const Params& params, std::vector<PushedCondition>& conditions,
    absl::FunctionRef<bool(const PushedCondition&)> accept);
std::optional<ast::Predicate> extract_from_predicate(const ast::Predicate& predicate,
                                                     const std::vector<std::string>& variables,
                                                     const Params& params,
                                                     std::vector<PushedCondition>& conditions);

// The fusion pass alone (optimize runs it after the push-down).
void fuse_optional_match_counts(ast::CypherQuery& query);

// Fails with "Missing parameter: $name" for the first parameter, in written order, that the
// query names (in any clause, UNION branch, EXISTS or pattern property map) and `params`
// lacks. The cypher call checks before planning and running, so whether the error comes does
// not depend on the plan or on the rows; EXPLAIN checks nothing.
util::Status check_parameters(const ast::CypherQuery& query, const Params& params);

}  // namespace mavel::cypher::planner

namespace mavel::cypher::executor {

// True when the expression aggregates: a call of count, sum, avg, mean, average, min, max,
// std or collect (any letter case) reachable through arithmetic, negation, indexing, the
// results of a CASE, or the list and map parts of a list comprehension. Arguments of calls,
// list literals, CASE operands and conditions are not examined.
bool is_aggregate_expression(const ast::Expression& expression);

}  // namespace mavel::cypher::executor
