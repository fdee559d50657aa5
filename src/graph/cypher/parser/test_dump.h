#pragma once
// A compact one-line dump of a parsed query for the parser and planner tests: clause names
// with their payloads, expressions and conditions in their debug text, MATCH patterns in
// the pattern dump form.

#include <string>

#include "graph/cypher/ast/ast.h"

namespace mavel::cypher::testing {

std::string dump_query(const ast::CypherQuery& query);

}  // namespace mavel::cypher::testing
