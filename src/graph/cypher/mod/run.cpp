/*
 * Answers one parsed query. It checks parameters unless the query is EXPLAIN, then plans the tree
 * in place against the shared store. Finally it returns the plan text, runs the mutating executor
 * on the store from writable, or runs the read-only executor on shared. writable is called only on
 * the mutation path, so reads and EXPLAIN never ask for a store of their own.
 */
#include "graph/cypher/mod/run.h"

#include <utility>

#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/mutation.h"
#include "graph/cypher/mod/explain.h"

namespace mavel::cypher {

util::Result<RunOutput> run(RunStore store, ast::CypherQuery& tree, const planner::Params& params,
                            const RunOptions& options) {
  RunOutput out;
  if (!tree.explain) MG_RETURN_IF_ERROR(planner::check_parameters(tree, params));
  planner::optimize(tree, &store.shared, params);
  if (tree.explain) {
    out.plan = generate_explain_plan(tree);
    return out;
  }
  // Only the top-level clauses choose: a UNION's right-hand query runs read-only.
  if (tree.has_top_level_mutation()) {
    MG_ASSIGN_OR_RETURN(out.result, executor::execute_mutable(store.writable(), tree, params,
                                                              options.removed_nodes));
    out.mutated = true;
    return out;
  }
  executor::CypherExecutor reader(store.shared, params);
  reader.memory_figure = options.memory_figure;
  MG_ASSIGN_OR_RETURN(out.result, reader.execute(tree));
  return out;
}

}  // namespace mavel::cypher
