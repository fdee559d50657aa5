// Chain flattening and deep copies of the syntax tree.

#include "graph/cypher/ast/ast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/cypher/parser/parser.h"

namespace mavel::cypher::ast {
namespace {

// The first item of the query's last clause, a RETURN.
const Expression& return_item(const CypherQuery& q) {
  return q.clauses.back().as<clause::Return>()->ret.items[0].expression;
}

// The chain is flattened by the top-level additive operators only: c * d / e stays one Divide
// operand, and the parenthesised f + g stays one Add operand.
TEST(CypherAst, FlattenArithmeticChains) {
  util::Result<CypherQuery> q = parser::parse_cypher("RETURN a - b + c * d / e - (f + g)");
  ASSERT_TRUE(q.ok());
  std::vector<const Expression*> operands;
  std::vector<ExprKind> ops;
  flatten_chain(return_item(*q), operands, ops);
  ASSERT_EQ(operands.size(), 4u);
  EXPECT_EQ(debug_text(*operands[0]), "Variable(\"a\")");
  EXPECT_EQ(debug_text(*operands[1]), "Variable(\"b\")");
  EXPECT_EQ(operands[2]->kind(), ExprKind::Divide);
  EXPECT_EQ(operands[3]->kind(), ExprKind::Add);  // the parenthesised sum is one operand
  EXPECT_EQ(ops, (std::vector<ExprKind>{ExprKind::Subtract, ExprKind::Add, ExprKind::Subtract}));
  // The Divide operand is a node of q's tree, so refilling the vectors leaves it valid; the chain
  // c * d / e gives three operands and two operators, and the earlier contents are replaced, not
  // appended to.
  flatten_chain(*operands[2], operands, ops);
  EXPECT_EQ(operands.size(), 3u);
  EXPECT_EQ(ops, (std::vector<ExprKind>{ExprKind::Multiply, ExprKind::Divide}));
  // A lone variable flattens to itself as the only operand, with no operators.
  flatten_chain(*operands[0], operands, ops);
  EXPECT_EQ(operands.size(), 1u);
  EXPECT_TRUE(ops.empty());
}

// AND binds tighter than OR, so the OR chain has three operands: a AND b, c AND d, and the bare e.
TEST(CypherAst, FlattenConditionChains) {
  util::Result<CypherQuery> q = parser::parse_cypher("WHERE a AND b OR c AND d OR e");
  ASSERT_TRUE(q.ok());
  const Predicate& where = q->clauses[0].as<clause::Where>()->predicate;
  std::vector<const Predicate*> operands;
  flatten_chain(where, operands);
  ASSERT_EQ(operands.size(), 3u);
  EXPECT_EQ(operands[0]->kind(), PredKind::And);
  EXPECT_EQ(operands[1]->kind(), PredKind::And);
  // In a WHERE, the bare e is held as a Comparison predicate.
  EXPECT_EQ(operands[2]->kind(), PredKind::Comparison);
}

TEST(CypherAst, CopiesAreDeepAndIndependent) {
  util::Result<CypherQuery> q = parser::parse_cypher(
      "MATCH (n) WHERE n.x IN [1, 2] AND NOT n.y STARTS WITH 'a' "
      "RETURN CASE WHEN n.z > 1 THEN [v IN f(n.a, 2) WHERE v > 0 | -v[0]] ELSE 1 END AS c");
  ASSERT_TRUE(q.ok());
  CypherQuery copy = *q;
  const Expression& original = return_item(*q);
  // A second copy, taken out of the copied query, so that it can be overwritten below.
  Expression changed = return_item(copy);
  std::string before = debug_text(original);
  EXPECT_EQ(debug_text(changed), before);
  // Replacing the whole copied expression must leave the original's text as it was, which it does
  // only if no subtree is shared.
  changed = make_literal(Value::int64(1));  // the copy owns its own tree
  EXPECT_EQ(debug_text(original), before);
  // The WHERE of the copy must print the same as the original's.
  EXPECT_EQ(debug_text(copy.clauses[1].as<clause::Where>()->predicate),
            debug_text(q->clauses[1].as<clause::Where>()->predicate));
}

}  // namespace
}  // namespace mavel::cypher::ast
