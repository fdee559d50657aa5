// Debug texts of expressions and conditions, written with an explicit task stack so that a
// chain of any length prints without recursion.

#include <string>
#include <string_view>
#include <vector>

#include "datatypes/values/values.h"
#include "graph/cypher/ast/ast.h"

namespace mavel::cypher::ast {

namespace {

// One unit of output: a view of text, an owned string, or a node still to be expanded, whose
// type-erased pointer is cast back by kind.
struct Task {
  enum class Kind : uint8_t { Text, Owned, Expr, Pred } kind;
  // The view's storage must stay alive until run() appends it; computed or escaped strings go in
  // owned instead.
  std::string_view text;
  std::string owned;
  const void* node = nullptr;
};

// Collects the pieces of one node in written order, then hands them to the stack reversed
// so that they are printed first to last.
class Printer {
 public:
  // Pops tasks until the stack is empty. Expanding a node pushes its pieces back onto the stack,
  // so nesting depth grows the heap vector and not the call stack.
  std::string run() {
    while (!stack_.empty()) {
      // The task is moved out before pop_back destroys it.
      Task t = std::move(stack_.back());
      stack_.pop_back();
      switch (t.kind) {
        case Task::Kind::Text:
          out_ += t.text;
          break;
        case Task::Kind::Owned:
          out_ += t.owned;
          break;
        case Task::Kind::Expr:
          // Expr tasks are only ever made from an Expression and Pred tasks from a Predicate, so
          // the cast matches what was stored.
          expand(*static_cast<const Expression*>(t.node));
          break;
        case Task::Kind::Pred:
          expand(*static_cast<const Predicate*>(t.node));
          break;
      }
    }
    // out_ is moved out, so each Printer serves a single run.
    return std::move(out_);
  }

  void push_root(const Expression& e) { stack_.push_back({Task::Kind::Expr, {}, {}, &e}); }
  void push_root(const Predicate& p) { stack_.push_back({Task::Kind::Pred, {}, {}, &p}); }

 private:
  // The helpers below only queue pieces in seq_; nothing reaches out_ until flush moves them onto
  // the stack.
  void text(std::string_view s) { seq_.push_back({Task::Kind::Text, s, {}, nullptr}); }
  void owned(std::string s) { seq_.push_back({Task::Kind::Owned, {}, std::move(s), nullptr}); }
  // The escaped and quoted result is a temporary, so it is queued as owned.
  void quoted(const std::string& s) { owned("\"" + values::escape_debug_text(s) + "\""); }
  void node(const Expression& e) { seq_.push_back({Task::Kind::Expr, {}, {}, &e}); }
  void node(const Predicate& p) { seq_.push_back({Task::Kind::Pred, {}, {}, &p}); }
  template <typename T>
  void optional(const std::unique_ptr<T>& p) {
    if (!p) {
      text("None");
      return;
    }
    text("Some(");
    node(*p);
    text(")");
  }
  void list(const std::vector<Expression>& items) {
    text("[");
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) text(", ");
      node(items[i]);
    }
    text("]");
  }
  // Pushing seq_ in reverse puts its first piece on top. For Add: seq_ is "Add(", a, ", ", b, ")",
  // and the stack gets ")", b, ", ", a, "Add(". "Add(" pops first. Then a is expanded, and all of
  // its pieces land above ", ", so the whole of a prints before the comma.
  void flush() {
    for (auto it = seq_.rbegin(); it != seq_.rend(); ++it) stack_.push_back(std::move(*it));
    seq_.clear();
  }
  void binary(const char* name, const Expression& l, const Expression& r) {
    text(name);
    text("(");
    node(l);
    text(", ");
    node(r);
    text(")");
  }

  void expand(const Expression& e);
  void expand(const Predicate& p);

  std::vector<Task> stack_;
  std::vector<Task> seq_;
  std::string out_;
};

// Each case only queues this node's text and its children as node tasks. The children are expanded
// when popped, not here, and the closing flush hands the pieces over in order.
void Printer::expand(const Expression& e) {
  switch (e.kind()) {
    case ExprKind::PropertyAccess: {
      const auto& n = std::get<expr::PropertyAccess>(e.node);
      text("PropertyAccess { variable: ");
      quoted(n.variable);
      text(", property: ");
      quoted(n.property);
      text(" }");
      break;
    }
    case ExprKind::Variable:
      text("Variable(");
      quoted(std::get<expr::Variable>(e.node).name);
      text(")");
      break;
    case ExprKind::Literal:
      // The literal's debug text is computed now, so the whole piece is owned.
      owned("Literal(" + std::get<expr::Literal>(e.node).value.debug_text() + ")");
      break;
    case ExprKind::FunctionCall: {
      const auto& n = std::get<expr::FunctionCall>(e.node);
      text("FunctionCall { name: ");
      quoted(n.name);
      text(", args: ");
      list(n.args);
      text(n.distinct ? ", distinct: true }" : ", distinct: false }");
      break;
    }
    case ExprKind::Add: {
      const auto& n = std::get<expr::Add>(e.node);
      binary("Add", *n.left, *n.right);
      break;
    }
    case ExprKind::Subtract: {
      const auto& n = std::get<expr::Subtract>(e.node);
      binary("Subtract", *n.left, *n.right);
      break;
    }
    case ExprKind::Multiply: {
      const auto& n = std::get<expr::Multiply>(e.node);
      binary("Multiply", *n.left, *n.right);
      break;
    }
    case ExprKind::Divide: {
      const auto& n = std::get<expr::Divide>(e.node);
      binary("Divide", *n.left, *n.right);
      break;
    }
    case ExprKind::Negate:
      text("Negate(");
      node(*std::get<expr::Negate>(e.node).operand);
      text(")");
      break;
    case ExprKind::Star:
      text("Star");
      break;
    case ExprKind::ListLiteral:
      text("ListLiteral(");
      list(std::get<expr::ListLiteral>(e.node).items);
      text(")");
      break;
    // Each when clause prints its condition wrapped as Predicate(...) or Expression(...),
    // depending on is_predicate, then its result.
    case ExprKind::Case: {
      const auto& n = std::get<expr::Case>(e.node);
      text("Case { operand: ");
      optional(n.operand);
      text(", when_clauses: [");
      for (size_t i = 0; i < n.when_clauses.size(); ++i) {
        const expr::WhenClause& w = n.when_clauses[i];
        text(i > 0 ? ", (" : "(");
        if (w.condition.is_predicate()) {
          text("Predicate(");
          node(*w.condition.predicate);
        } else {
          text("Expression(");
          node(*w.condition.expression);
        }
        text("), ");
        node(*w.result);
        text(")");
      }
      text("], else_expr: ");
      optional(n.else_expr);
      text(" }");
      break;
    }
    case ExprKind::Parameter:
      text("Parameter(");
      quoted(std::get<expr::Parameter>(e.node).name);
      text(")");
      break;
    case ExprKind::ListComprehension: {
      const auto& n = std::get<expr::ListComprehension>(e.node);
      text("ListComprehension { variable: ");
      quoted(n.variable);
      text(", list_expr: ");
      node(*n.list_expr);
      text(", filter: ");
      optional(n.filter);
      text(", map_expr: ");
      optional(n.map_expr);
      text(" }");
      break;
    }
    case ExprKind::IndexAccess: {
      const auto& n = std::get<expr::IndexAccess>(e.node);
      text("IndexAccess { expr: ");
      node(*n.expr);
      text(", index: ");
      node(*n.index);
      text(" }");
      break;
    }
  }
  flush();
}

void Printer::expand(const Predicate& p) {
  // The shared layout of StartsWith, EndsWith and Contains; second is the label written before the
  // other operand.
  auto named_pair = [this](const char* name, const Expression& expr, const char* second,
                           const Expression& other) {
    text(name);
    text(" { expr: ");
    node(expr);
    text(second);
    node(other);
    text(" }");
  };
  switch (p.kind()) {
    case PredKind::Comparison: {
      const auto& n = std::get<pred::Comparison>(p.node);
      text("Comparison { left: ");
      node(n.left);
      text(", operator: ");
      text(comparison_op_name(n.op));
      text(", right: ");
      node(n.right);
      text(" }");
      break;
    }
    // And and Or share one layout, which differs only in the name and in the variant alternative
    // read.
    case PredKind::And:
    case PredKind::Or: {
      const PredBox& l = p.kind() == PredKind::And ? std::get<pred::And>(p.node).left
                                                   : std::get<pred::Or>(p.node).left;
      const PredBox& r = p.kind() == PredKind::And ? std::get<pred::And>(p.node).right
                                                   : std::get<pred::Or>(p.node).right;
      text(p.kind() == PredKind::And ? "And(" : "Or(");
      node(*l);
      text(", ");
      node(*r);
      text(")");
      break;
    }
    case PredKind::Not:
      text("Not(");
      node(*std::get<pred::Not>(p.node).operand);
      text(")");
      break;
    case PredKind::IsNull:
      text("IsNull(");
      node(std::get<pred::IsNull>(p.node).expr);
      text(")");
      break;
    case PredKind::IsNotNull:
      text("IsNotNull(");
      node(std::get<pred::IsNotNull>(p.node).expr);
      text(")");
      break;
    case PredKind::In: {
      const auto& n = std::get<pred::In>(p.node);
      text("In { expr: ");
      node(n.expr);
      text(", list: ");
      list(n.list);
      text(" }");
      break;
    }
    case PredKind::StartsWith: {
      const auto& n = std::get<pred::StartsWith>(p.node);
      named_pair("StartsWith", n.expr, ", pattern: ", n.pattern);
      break;
    }
    case PredKind::EndsWith: {
      const auto& n = std::get<pred::EndsWith>(p.node);
      named_pair("EndsWith", n.expr, ", pattern: ", n.pattern);
      break;
    }
    case PredKind::Contains: {
      const auto& n = std::get<pred::Contains>(p.node);
      named_pair("Contains", n.expr, ", pattern: ", n.pattern);
      break;
    }
    // Patterns are rendered at once by dump_pattern into one owned string, not through the task
    // stack.
    case PredKind::Exists: {
      const auto& n = std::get<pred::Exists>(p.node);
      std::string s = "Exists { patterns: [";
      for (size_t i = 0; i < n.patterns.size(); ++i) {
        if (i > 0) s += ", ";
        s += pattern_matching::dump_pattern(n.patterns[i]);
      }
      s += "] }";
      owned(std::move(s));
      break;
    }
  }
  flush();
}

}  // namespace

// Each call makes a fresh Printer seeded with the single root.
std::string debug_text(const Expression& e) {
  Printer p;
  p.push_root(e);
  return p.run();
}

std::string debug_text(const Predicate& p) {
  Printer printer;
  printer.push_root(p);
  return printer.run();
}

}  // namespace mavel::cypher::ast
