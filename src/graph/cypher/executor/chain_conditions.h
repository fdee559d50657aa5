#pragma once
// Conditions of a chain's WHERE that each read one element: the chain aggregation tests each
// condition on the one node it reads, which gives the answers of testing the whole WHERE on
// each match only where no condition can fail.

#include <string>
#include <vector>

#include "graph/cypher/executor/executor.h"

namespace mavel::cypher::executor {

// The conjuncts of an AND tree, in written order.
std::vector<const ast::Predicate*> conjuncts(const ast::Predicate& root);

// Appends the names `condition` reads to `names`; false when it holds a construct that could
// fail (an unknown parameter or function, an index access, a list) or that binds names of
// its own.
bool names_read(const ast::Predicate& condition, const Params& params,
                std::vector<std::string>& names);
// The same for an expression (an aggregate's argument).
bool names_read(const ast::Expression& value, const Params& params,
                std::vector<std::string>& names);

}  // namespace mavel::cypher::executor
