#pragma once
// Evaluator: computes an Expr over property maps ("objects").
//
// A plain expression is computed over one object; an aggregate (only ever
// at the root) computes its operand over each object of a group and folds
// the numeric results. Evaluation walks the post-order node list with a
// value stack, so it neither recurses nor allocates per node once the
// stack has grown (an Evaluator keeps its stack between calls).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "datatypes/values/values.h"
#include "graph/equation_parser/arithmetic.h"
#include "graph/equation_parser/expr.h"
#include "util/result.h"

namespace mavel::equation_parser {

// A property map the evaluator reads: name -> value.
using Object = absl::flat_hash_map<std::string, values::Value>;

inline constexpr const char* kNestedAggregate = "Nested aggregates not supported";

class Evaluator {
 public:
  // The tree over one object. A variable the object lacks reads as Null; an
  // aggregate node is the error "Nested aggregates not supported".
  util::Result<values::Value> evaluate_single(const Expr& expr, const Object& object);

  // A tree without aggregate over exactly one object ("Expected single
  // object for non-aggregate expression" otherwise), or an aggregate over
  // all of them (never an error of its own). When every attempt of an
  // aggregate failed, its warning line (without line feed) is appended to
  // warnings(): the caller writes each to standard output.
  util::Result<values::Value> evaluate(const Expr& expr, std::span<const Object* const> objects);

  // The same walk with any variable source: lookup(index) returns the value
  // of variable_names()[index], or nullptr for a missing one. Evaluates the
  // nodes [0, end) and returns the value of node end - 1.
  template <typename Lookup>
  util::Result<values::Value> evaluate_nodes(const Expr& expr, size_t end, Lookup&& lookup);

  // Folds the numeric results of an aggregate's operand over `objects`.
  template <typename ForEachObject>
  values::Value aggregate(const Expr& expr, ForEachObject&& for_each);

  const std::vector<std::string>& warnings() const { return warnings_; }
  std::vector<std::string> take_warnings() { return std::move(warnings_); }

 private:
  // Collects one aggregate's operand results.
  struct Fold {
    std::vector<double> values;
    std::vector<std::string> errors;
    size_t attempts = 0;
    void add(util::Result<values::Value>&& result);
  };
  values::Value finish(AggregateType type, Fold& fold);

  std::vector<values::Value> stack_;
  std::vector<std::string> warnings_;
};

template <typename Lookup>
util::Result<values::Value> Evaluator::evaluate_nodes(const Expr& expr, size_t end,
                                                      Lookup&& lookup) {
  const std::vector<ExprNode>& nodes = expr.nodes();
  stack_.clear();
  for (size_t i = 0; i < end; ++i) {
    const ExprNode& n = nodes[i];
    switch (n.kind) {
      case ExprKind::Number:
        stack_.push_back(values::Value::float64(n.number));
        break;
      case ExprKind::Variable: {
        const values::Value* v = lookup(n.variable);
        stack_.push_back(v == nullptr ? values::Value::null() : *v);
        break;
      }
      case ExprKind::Aggregate:
        return util::value_error(kNestedAggregate);
      default: {
        util::Result<values::Value> r =
            apply_binary(n.kind, stack_[stack_.size() - 2], stack_.back());
        if (!r.ok()) return std::move(r).error();
        stack_.pop_back();
        stack_.back() = std::move(r).value();
      }
    }
  }
  if (stack_.empty()) return values::Value::null();
  return std::move(stack_.back());
}

template <typename ForEachObject>
values::Value Evaluator::aggregate(const Expr& expr, ForEachObject&& for_each) {
  Fold fold;
  // The operand's subtree is every node before the root.
  const size_t operand_end = expr.nodes().size() - 1;
  for_each([&](auto&& lookup) { fold.add(evaluate_nodes(expr, operand_end, lookup)); });
  return finish(expr.root().aggregate, fold);
}

}  // namespace mavel::equation_parser
