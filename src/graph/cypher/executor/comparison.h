#pragma once
// The comparison operators of Cypher on two values, as the evaluator applies them: = and <>
// by value equality (integers and floats compare by value), the orderings by compare_values.
// One definition serves the evaluator, the compiled slot conditions, the compiled reads and the
// chain aggregation's quick conditions, so that they cannot drift apart.

#include <compare>

#include "datatypes/values/values.h"
#include "graph/cypher/ast/ast.h"
#include "graph/filtering_methods/filtering_methods.h"

namespace mavel::cypher::executor {

// The comparison `op` given the order of its operands: for the orderings, and for = and <>
// where the two operands are numbers of one kind (their order then agrees with equality).
// False for =~, which no order answers.
inline bool order_holds(ast::ComparisonOp op, std::partial_ordering c) {
  using ast::ComparisonOp;
  switch (op) {
    case ComparisonOp::Equals:
      return c == std::partial_ordering::equivalent;
    case ComparisonOp::NotEquals:
      return c != std::partial_ordering::equivalent;
    case ComparisonOp::LessThan:
      return c == std::partial_ordering::less;
    case ComparisonOp::LessThanEq:
      return c == std::partial_ordering::less || c == std::partial_ordering::equivalent;
    case ComparisonOp::GreaterThan:
      return c == std::partial_ordering::greater;
    case ComparisonOp::GreaterThanEq:
      return c == std::partial_ordering::greater || c == std::partial_ordering::equivalent;
    case ComparisonOp::RegexMatch:
      break;
  }
  return false;
}

// The evaluator's comparison of two values, for every operator but =~ (false for it).
inline bool comparison_holds(ast::ComparisonOp op, const values::Value& a, const values::Value& b) {
  using ast::ComparisonOp;
  switch (op) {
    case ComparisonOp::Equals:
      return filtering_methods::values_equal(a, b);
    case ComparisonOp::NotEquals:
      return !filtering_methods::values_equal(a, b);
    case ComparisonOp::RegexMatch:
      return false;
    default:
      return order_holds(op, filtering_methods::compare_values(a, b));
  }
}

}  // namespace mavel::cypher::executor
