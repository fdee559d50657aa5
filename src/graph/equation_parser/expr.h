#pragma once
// Expr: the tree of one equation, held flat.
//
// Nodes live in one vector in post-order (every node after its operands,
// a left operand's subtree before the right one's), which is the order the
// parser creates them in; the root is the last node. Walking the vector in
// order therefore evaluates or lists a tree of any depth without recursion,
// and destroying it is freeing one vector.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/equation_parser/tokens.h"

namespace mavel::equation_parser {

enum class ExprKind : uint8_t { Number, Variable, Add, Subtract, Multiply, Divide, Aggregate };

struct ExprNode {
  ExprKind kind;
  AggregateType aggregate = AggregateType::Sum;  // Aggregate
  uint32_t left = 0;                             // Add..Divide, Aggregate (its operand): node index
  uint32_t right = 0;                            // Add..Divide: node index
  uint32_t variable = 0;                         // Variable: index into variable_names()
  double number = 0;                             // Number
};

class Expr {
 public:
  // The nodes in post-order; the root is the last one. Never empty for a
  // parsed expression.
  const std::vector<ExprNode>& nodes() const { return nodes_; }
  const ExprNode& root() const { return nodes_.back(); }
  uint32_t root_index() const { return static_cast<uint32_t>(nodes_.size() - 1); }

  // True when the root is an aggregate (the only place one can stand).
  bool is_aggregate() const { return !nodes_.empty() && root().kind == ExprKind::Aggregate; }

  // The distinct variable names in order of first appearance; a Variable
  // node's `variable` indexes this list.
  const std::vector<std::string>& variable_names() const { return names_; }

  // Appends every variable name of the tree to `out`, left operand before
  // right, repeats kept.
  void collect_variables(std::vector<std::string>& out) const;
  // The variable names, sorted by bytes, each once.
  std::vector<std::string> extract_variables() const;

  // A compact prefix dump for tests: "(+ a (* 2 b))", "(sum x)".
  std::string dump() const;

  // Building (the parser): each returns the new node's index.
  uint32_t add_number(double value);
  uint32_t add_variable(std::string_view name);
  uint32_t add_binary(ExprKind kind, uint32_t left, uint32_t right);
  uint32_t add_aggregate(AggregateType type, uint32_t operand);

 private:
  uint32_t push(ExprNode node);

  std::vector<ExprNode> nodes_;
  std::vector<std::string> names_;
};

}  // namespace mavel::equation_parser
