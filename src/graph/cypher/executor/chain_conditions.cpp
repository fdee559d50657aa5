// Conditions of a chain's WHERE that each read one element: the conjuncts of the WHERE, and
// the names each one reads where nothing in it can fail.

#include "graph/cypher/executor/chain_conditions.h"

namespace mavel::cypher::executor {
namespace {

using ast::ExprKind;
using ast::PredKind;

// Collects the names an expression or condition reads; false when it holds a construct that
// could fail or that binds names of its own. Walks with an explicit stack.
class NameWalker {
 public:
  NameWalker(const Params& params, std::vector<std::string>& names)
      : params_(params), names_(names) {}

  bool walk(const ast::Predicate& root) {
    preds_.push_back(&root);
    return drain();
  }
  bool walk(const ast::Expression& root) {
    exprs_.push_back(&root);
    return drain();
  }

 private:
  // Pending conditions are always expanded before pending expressions, and each stack pops its
  // last push first, so names come out in no written order: for a.x = b.y the left then right
  // operands are pushed, the right pops first, and "b" is appended before "a".
  bool drain() {
    while (!preds_.empty() || !exprs_.empty()) {
      if (!preds_.empty()) {
        const ast::Predicate* p = preds_.back();
        preds_.pop_back();
        // The first failing construct stops the walk, leaving any names already appended in the
        // caller's vector and any unvisited nodes on the stacks.
        if (!pred(*p)) return false;
      } else {
        const ast::Expression* e = exprs_.back();
        exprs_.pop_back();
        if (!expr(*e)) return false;
      }
    }
    return true;
  }

  // Each case pushes its operands for drain() and returns true; Exists, and any kind not listed,
  // ends the walk with false.
  bool pred(const ast::Predicate& p) {
    using namespace ast::pred;  // NOLINT
    switch (p.kind()) {
      case PredKind::Comparison:
        exprs_.push_back(&p.as<Comparison>()->left);
        exprs_.push_back(&p.as<Comparison>()->right);
        return true;
      case PredKind::And:
        preds_.push_back(p.as<And>()->left.get());
        preds_.push_back(p.as<And>()->right.get());
        return true;
      case PredKind::Or:
        preds_.push_back(p.as<Or>()->left.get());
        preds_.push_back(p.as<Or>()->right.get());
        return true;
      case PredKind::Not:
        preds_.push_back(p.as<Not>()->operand.get());
        return true;
      case PredKind::IsNull:
        exprs_.push_back(&p.as<IsNull>()->expr);
        return true;
      case PredKind::IsNotNull:
        exprs_.push_back(&p.as<IsNotNull>()->expr);
        return true;
      // The tested expression and every element of the written list are walked.
      case PredKind::In:
        exprs_.push_back(&p.as<In>()->expr);
        for (const ast::Expression& e : p.as<In>()->list) exprs_.push_back(&e);
        return true;
      case PredKind::StartsWith:
        exprs_.push_back(&p.as<StartsWith>()->expr);
        exprs_.push_back(&p.as<StartsWith>()->pattern);
        return true;
      case PredKind::EndsWith:
        exprs_.push_back(&p.as<EndsWith>()->expr);
        exprs_.push_back(&p.as<EndsWith>()->pattern);
        return true;
      case PredKind::Contains:
        exprs_.push_back(&p.as<Contains>()->expr);
        exprs_.push_back(&p.as<Contains>()->pattern);
        return true;
      case PredKind::Exists:
        return false;
    }
    return false;
  }

  // Leaf kinds append a name or pass; compound kinds push their operands. Names are not
  // deduplicated, so a.x > a.y appends "a" twice.
  bool expr(const ast::Expression& e) {
    using namespace ast::expr;  // NOLINT
    switch (e.kind()) {
      // Only the variable is recorded, not the property: a.x yields "a".
      case ExprKind::PropertyAccess:
        names_.push_back(e.as<PropertyAccess>()->variable);
        return true;
      case ExprKind::Variable:
        names_.push_back(e.as<Variable>()->name);
        return true;
      case ExprKind::Literal:
      case ExprKind::Star:
        return true;
      // A parameter passes only when the given params hold its name.
      case ExprKind::Parameter:
        return params_.contains(e.as<Parameter>()->name);
      // Only scalar function names pass; their arguments are walked like any operand.
      case ExprKind::FunctionCall: {
        const auto* f = e.as<FunctionCall>();
        if (!is_scalar_function_name(f->name)) return false;
        for (const ast::Expression& a : f->args) exprs_.push_back(&a);
        return true;
      }
      case ExprKind::Add:
        exprs_.push_back(e.as<Add>()->left.get());
        exprs_.push_back(e.as<Add>()->right.get());
        return true;
      case ExprKind::Subtract:
        exprs_.push_back(e.as<Subtract>()->left.get());
        exprs_.push_back(e.as<Subtract>()->right.get());
        return true;
      case ExprKind::Multiply:
        exprs_.push_back(e.as<Multiply>()->left.get());
        exprs_.push_back(e.as<Multiply>()->right.get());
        return true;
      case ExprKind::Divide:
        exprs_.push_back(e.as<Divide>()->left.get());
        exprs_.push_back(e.as<Divide>()->right.get());
        return true;
      case ExprKind::Negate:
        exprs_.push_back(e.as<Negate>()->operand.get());
        return true;
      default:  // lists, CASE, comprehensions, index access
        return false;
    }
  }

  const Params& params_;
  std::vector<std::string>& names_;
  std::vector<const ast::Predicate*> preds_;
  std::vector<const ast::Expression*> exprs_;
};

}  // namespace

// An AND node pushes its right side before its left, so the left pops first and the output keeps
// written order. For (A AND B) AND C, the outer AND pushes C, then A AND B; that pops and pushes
// B, then A; the result is A, B, C. A root that is not an AND yields itself alone.
std::vector<const ast::Predicate*> conjuncts(const ast::Predicate& root) {
  std::vector<const ast::Predicate*> out, stack{&root};
  while (!stack.empty()) {
    const ast::Predicate* p = stack.back();
    stack.pop_back();
    if (const auto* a = p->as<ast::pred::And>()) {
      stack.push_back(a->right.get());
      stack.push_back(a->left.get());
    } else {
      out.push_back(p);
    }
  }
  return out;
}

// A fresh walker is built for each call, so no stack state carries over between calls, while
// `names` keeps whatever it held before.
bool names_read(const ast::Predicate& condition, const Params& params,
                std::vector<std::string>& names) {
  return NameWalker(params, names).walk(condition);
}

// This overload starts the walk from an expression, so the only failures are expression kinds and
// unknown parameters or functions.
bool names_read(const ast::Expression& value, const Params& params,
                std::vector<std::string>& names) {
  return NameWalker(params, names).walk(value);
}

}  // namespace mavel::cypher::executor
