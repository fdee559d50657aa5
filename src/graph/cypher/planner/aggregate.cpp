// The one test of whether a Cypher expression aggregates. Arithmetic chains can be as long
// as the query, so the walk keeps its own stack.

#include <string_view>
#include <vector>

#include "graph/cypher/planner/planner.h"
#include "util/text_scan.h"

namespace mavel::cypher::executor {

namespace {

// Compares ASCII case-insensitively, so "COUNT" and "Count" both match. A name must equal one
// entry exactly, so a longer name that starts with "count" does not match.
bool is_aggregate_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {"count", "sum", "avg", "mean",   "average",
                                                "min",   "max", "std", "collect"};
  for (std::string_view n : kNames) {
    if (text_scan::ascii_iequals(name, n)) return true;
  }
  return false;
}

}  // namespace

bool is_aggregate_expression(const ast::Expression& expression) {
  using ast::ExprKind;
  // The explicit stack stands in for recursion, so a long Add or Multiply chain cannot exhaust the
  // call stack. The walk returns true at the first aggregate call it finds, in any order.
  std::vector<const ast::Expression*> stack{&expression};
  auto push = [&stack](const ast::ExprBox& b) {
    // Absent children are skipped, for example a CASE without an ELSE, since their box is empty.
    if (b) stack.push_back(b.get());
  };
  while (!stack.empty()) {
    const ast::Expression& e = *stack.back();
    stack.pop_back();
    switch (e.kind()) {
      case ExprKind::FunctionCall:
        // A non-aggregate call ends this branch without pushing its arguments, so an aggregate
        // nested inside another function's arguments is not found from here.
        if (is_aggregate_name(e.as<ast::expr::FunctionCall>()->name)) return true;
        break;
      case ExprKind::Add:
        push(e.as<ast::expr::Add>()->left);
        push(e.as<ast::expr::Add>()->right);
        break;
      case ExprKind::Subtract:
        push(e.as<ast::expr::Subtract>()->left);
        push(e.as<ast::expr::Subtract>()->right);
        break;
      case ExprKind::Multiply:
        push(e.as<ast::expr::Multiply>()->left);
        push(e.as<ast::expr::Multiply>()->right);
        break;
      case ExprKind::Divide:
        push(e.as<ast::expr::Divide>()->left);
        push(e.as<ast::expr::Divide>()->right);
        break;
      case ExprKind::IndexAccess:
        push(e.as<ast::expr::IndexAccess>()->expr);
        push(e.as<ast::expr::IndexAccess>()->index);
        break;
      case ExprKind::Negate:
        push(e.as<ast::expr::Negate>()->operand);
        break;
      case ExprKind::Case: {
        const auto* c = e.as<ast::expr::Case>();
        // Only the WHEN results and the ELSE are searched; WHEN conditions are not pushed.
        for (const auto& w : c->when_clauses) push(w.result);
        push(c->else_expr);
        break;
      }
      case ExprKind::ListComprehension:
        push(e.as<ast::expr::ListComprehension>()->list_expr);
        push(e.as<ast::expr::ListComprehension>()->map_expr);
        break;
      // Every kind not listed, for example a variable, a literal or a property access, contributes
      // no aggregate and no children.
      default:
        break;
    }
  }
  return false;
}

}  // namespace mavel::cypher::executor
