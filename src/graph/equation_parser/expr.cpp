/*
 * Builds and reads the flat node vector of an Expr. Each add_ call appends one node and returns
 * its index, so a parser that adds operands before their operator produces post-order. Variable
 * names are stored once each, and nodes refer to them by index. dump rebuilds prefix text with a
 * string stack, mirroring the evaluator's value stack.
 */
#include "graph/equation_parser/expr.h"

#include <algorithm>

#include "datatypes/values/values.h"

namespace mavel::equation_parser {

uint32_t Expr::push(ExprNode node) {
  nodes_.push_back(node);
  return static_cast<uint32_t>(nodes_.size() - 1);
}

uint32_t Expr::add_number(double value) {
  ExprNode n{ExprKind::Number};
  n.number = value;
  return push(n);
}

uint32_t Expr::add_variable(std::string_view name) {
  ExprNode n{ExprKind::Variable};
  // This is a linear search. A known name reuses its index; a new one gets the current list size,
  // and only then is it appended.
  auto it = std::find(names_.begin(), names_.end(), name);
  n.variable = static_cast<uint32_t>(it - names_.begin());
  if (it == names_.end()) names_.emplace_back(name);
  return push(n);
}

uint32_t Expr::add_binary(ExprKind kind, uint32_t left, uint32_t right) {
  ExprNode n{kind};
  n.left = left;
  n.right = right;
  return push(n);
}

uint32_t Expr::add_aggregate(AggregateType type, uint32_t operand) {
  ExprNode n{ExprKind::Aggregate};
  n.aggregate = type;
  n.left = operand;
  return push(n);
}

void Expr::collect_variables(std::vector<std::string>& out) const {
  // Post-order lists a left subtree's variables before the right one's.
  for (const ExprNode& n : nodes_) {
    if (n.kind == ExprKind::Variable) out.push_back(names_[n.variable]);
  }
}

std::vector<std::string> Expr::extract_variables() const {
  std::vector<std::string> out = names_;
  // names_ already holds each name once, so sorting alone yields the distinct, ordered list.
  std::sort(out.begin(), out.end());  // texts by unsigned bytes
  return out;
}

std::string Expr::dump() const {
  std::vector<std::string> stack;
  for (const ExprNode& n : nodes_) {
    switch (n.kind) {
      case ExprKind::Number:
        stack.push_back(values::float_display_text(n.number));
        break;
      case ExprKind::Variable:
        stack.push_back(names_[n.variable]);
        break;
      case ExprKind::Aggregate: {
        // An aggregate takes one operand, so it rewrites the top string in place instead of
        // popping.
        std::string operand = std::move(stack.back());
        stack.back() = "(" + std::string(aggregate_name(n.aggregate)) + " " + operand + ")";
        break;
      }
      default: {
        // The table is indexed by the kind's numeric value, so Add to Divide (2 to 5) map to their
        // symbols.
        static constexpr const char* kOps[] = {"", "", "+", "-", "*", "/"};
        std::string right = std::move(stack.back());
        stack.pop_back();
        stack.back() = "(" + std::string(kOps[static_cast<int>(n.kind)]) + " " + stack.back() +
                       " " + right + ")";
      }
    }
  }
  // An empty Expr dumps as an empty string.
  return stack.empty() ? std::string() : stack.back();
}

}  // namespace mavel::equation_parser
