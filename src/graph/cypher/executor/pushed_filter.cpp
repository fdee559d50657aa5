#include "graph/cypher/executor/pushed_filter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>
#include <utility>
#include <variant>

#include "absl/container/flat_hash_map.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/io_operations/memory.h"

namespace mavel::cypher::executor {
namespace {

using ast::ExprKind;
using ast::PredKind;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;
using pattern_matching::Pattern;

// The conjuncts of the top-level AND tree in written order (the order AND evaluates them).
std::vector<const ast::Predicate*> conjuncts(const ast::Predicate& p) {
  std::vector<const ast::Predicate*> out;
  std::vector<const ast::Predicate*> stack{&p};
  while (!stack.empty()) {
    const ast::Predicate* q = stack.back();
    stack.pop_back();
    if (const auto* a = q->as<ast::pred::And>()) {
      stack.push_back(a->right.get());
      stack.push_back(a->left.get());
      continue;
    }
    out.push_back(q);
  }
  return out;
}

void pattern_names(const Pattern& pattern, std::vector<std::string_view>& names) {
  for (const auto& el : pattern.elements) {
    std::visit(
        [&](const auto& e) {
          if (e.variable) names.push_back(*e.variable);
        },
        el);
  }
}

bool value_function(std::string_view name) {
  for (std::string_view f : {"id", "type", "toupper", "touppercase", "tolower", "tolowercase",
                             "tostring", "tointeger", "toint", "tofloat", "size", "coalesce"}) {
    if (ascii_iequals(name, f)) return true;
  }
  return false;
}

// Pushes the parts of condition `q` (its expressions and conditions) onto the stacks of a
// walk; false for an EXISTS, whose patterns each walk reads its own way.
bool push_parts(const ast::Predicate& q, std::vector<const ast::Expression*>& exprs,
                std::vector<const ast::Predicate*>& preds) {
  switch (q.kind()) {
    case PredKind::Comparison:
      exprs.push_back(&q.as<ast::pred::Comparison>()->left);
      exprs.push_back(&q.as<ast::pred::Comparison>()->right);
      break;
    case PredKind::And:
      preds.push_back(q.as<ast::pred::And>()->left.get());
      preds.push_back(q.as<ast::pred::And>()->right.get());
      break;
    case PredKind::Or:
      preds.push_back(q.as<ast::pred::Or>()->left.get());
      preds.push_back(q.as<ast::pred::Or>()->right.get());
      break;
    case PredKind::Not:
      preds.push_back(q.as<ast::pred::Not>()->operand.get());
      break;
    case PredKind::IsNull:
      exprs.push_back(&q.as<ast::pred::IsNull>()->expr);
      break;
    case PredKind::IsNotNull:
      exprs.push_back(&q.as<ast::pred::IsNotNull>()->expr);
      break;
    case PredKind::In:
      exprs.push_back(&q.as<ast::pred::In>()->expr);
      for (const ast::Expression& item : q.as<ast::pred::In>()->list) exprs.push_back(&item);
      break;
    case PredKind::StartsWith:
      exprs.push_back(&q.as<ast::pred::StartsWith>()->expr);
      exprs.push_back(&q.as<ast::pred::StartsWith>()->pattern);
      break;
    case PredKind::EndsWith:
      exprs.push_back(&q.as<ast::pred::EndsWith>()->expr);
      exprs.push_back(&q.as<ast::pred::EndsWith>()->pattern);
      break;
    case PredKind::Contains:
      exprs.push_back(&q.as<ast::pred::Contains>()->expr);
      exprs.push_back(&q.as<ast::pred::Contains>()->pattern);
      break;
    case PredKind::Exists:
      return false;
  }
  return true;
}

// Pushes the parts of expression `e` onto the stacks of a walk: the operands of arithmetic,
// a function's arguments, a list's items, indexing's list and index, a CASE's operand,
// default, results and conditions. False for another kind (a name, a literal, a parameter, a
// list comprehension, ...), which each walk reads its own way.
bool push_expression_parts(const ast::Expression& e, std::vector<const ast::Expression*>& exprs,
                           std::vector<const ast::Predicate*>& preds) {
  switch (e.kind()) {
    case ExprKind::Add:
      exprs.push_back(e.as<ast::expr::Add>()->left.get());
      exprs.push_back(e.as<ast::expr::Add>()->right.get());
      break;
    case ExprKind::Subtract:
      exprs.push_back(e.as<ast::expr::Subtract>()->left.get());
      exprs.push_back(e.as<ast::expr::Subtract>()->right.get());
      break;
    case ExprKind::Multiply:
      exprs.push_back(e.as<ast::expr::Multiply>()->left.get());
      exprs.push_back(e.as<ast::expr::Multiply>()->right.get());
      break;
    case ExprKind::Divide:
      exprs.push_back(e.as<ast::expr::Divide>()->left.get());
      exprs.push_back(e.as<ast::expr::Divide>()->right.get());
      break;
    case ExprKind::Negate:
      exprs.push_back(e.as<ast::expr::Negate>()->operand.get());
      break;
    case ExprKind::FunctionCall:
      for (const ast::Expression& a : e.as<ast::expr::FunctionCall>()->args) exprs.push_back(&a);
      break;
    case ExprKind::ListLiteral:
      for (const ast::Expression& a : e.as<ast::expr::ListLiteral>()->items) exprs.push_back(&a);
      break;
    case ExprKind::IndexAccess:
      exprs.push_back(e.as<ast::expr::IndexAccess>()->expr.get());
      exprs.push_back(e.as<ast::expr::IndexAccess>()->index.get());
      break;
    case ExprKind::Case: {
      const auto* c = e.as<ast::expr::Case>();
      if (c->operand) exprs.push_back(c->operand.get());
      if (c->else_expr) exprs.push_back(c->else_expr.get());
      for (const ast::expr::WhenClause& w : c->when_clauses) {
        exprs.push_back(w.result.get());
        if (w.condition.predicate) preds.push_back(w.condition.predicate.get());
        if (w.condition.expression) exprs.push_back(w.condition.expression.get());
      }
      break;
    }
    default:
      return false;
  }
  return true;
}

// True when evaluating `p` cannot fail (see the header), with the names it reads added to
// `names` (all of them, also when it may fail; the names a list comprehension binds count as
// read). Walks with an explicit stack: conditions nest deeply.
bool safe_condition(const ast::Predicate& p, std::vector<std::string_view>& names) {
  std::vector<const ast::Predicate*> preds{&p};
  std::vector<const ast::Expression*> exprs;
  bool safe = true;
  while (!preds.empty() || !exprs.empty()) {
    if (!exprs.empty()) {
      const ast::Expression* e = exprs.back();
      exprs.pop_back();
      switch (e->kind()) {
        case ExprKind::PropertyAccess:
          names.push_back(e->as<ast::expr::PropertyAccess>()->variable);
          break;
        case ExprKind::Variable:
          names.push_back(e->as<ast::expr::Variable>()->name);
          break;
        case ExprKind::Literal:
        case ExprKind::Parameter:  // checked before the query runs
          break;
        case ExprKind::ListComprehension: {
          safe = false;
          const auto* c = e->as<ast::expr::ListComprehension>();
          names.push_back(c->variable);
          exprs.push_back(c->list_expr.get());
          if (c->filter) preds.push_back(c->filter.get());
          if (c->map_expr) exprs.push_back(c->map_expr.get());
          break;
        }
        case ExprKind::Subtract:
        case ExprKind::Multiply:
        case ExprKind::Divide:
        case ExprKind::Negate:
          push_expression_parts(*e, exprs, preds);
          break;
        case ExprKind::FunctionCall: {
          // id() and type() read the binding of a name; the functions of values give null for
          // a value they do not take. None fails.
          const auto* f = e->as<ast::expr::FunctionCall>();
          if (f->distinct || !value_function(f->name)) safe = false;
          push_expression_parts(*e, exprs, preds);
          break;
        }
        // + joins texts under a size limit; lists, CASE and indexing may fail, and so may any
        // other kind.
        default:
          safe = false;
          push_expression_parts(*e, exprs, preds);
          break;
      }
      continue;
    }
    const ast::Predicate* q = preds.back();
    preds.pop_back();
    if (push_parts(*q, exprs, preds)) continue;
    // A walk of plain hops fails only when cancelled; a variable-length walk may run out
    // of memory.
    for (const Pattern& pattern : q->as<ast::pred::Exists>()->patterns) {
      for (const auto& el : pattern.elements) {
        const auto* edge = std::get_if<EdgePattern>(&el);
        if (edge != nullptr && edge->var_length) safe = false;
      }
      pattern_names(pattern, names);
    }
  }
  return safe;
}

// Where the clause binds a name.
struct Binding {
  size_t pattern = 0;
  uint32_t first = 0;
  uint32_t last = 0;
  bool node = true;
  bool movable = true;  // false: conditions on it stay on the complete rows
};

bool seek_key(std::string_view key) {
  return key != "type" && key != "label" && key != "node_type";
}

// The (node variable, key, value expression) of `p.key = value` in either order.
bool seek_equality(const ast::Predicate& p, std::string& variable, std::string& key,
                   const ast::Expression*& value) {
  const auto* c = p.as<ast::pred::Comparison>();
  if (c == nullptr || c->op != ast::ComparisonOp::Equals) return false;
  for (int side = 0; side < 2; ++side) {
    const ast::Expression& a = side == 0 ? c->left : c->right;
    const ast::Expression& b = side == 0 ? c->right : c->left;
    if (const auto* access = a.as<ast::expr::PropertyAccess>()) {
      variable = access->variable;
      key = access->property;
      value = &b;
      return seek_key(key);
    }
    if (const auto* f = a.as<ast::expr::FunctionCall>()) {
      if (!ascii_iequals(f->name, "id") || f->args.size() != 1 || f->distinct) continue;
      const auto* v = f->args[0].as<ast::expr::Variable>();
      if (v == nullptr) continue;
      variable = v->name;
      key = "id";
      value = &b;
      return true;
    }
  }
  return false;
}

// True when the node elements of `variable` in `pattern` test `key` themselves.
bool element_tests_key(const Pattern& pattern, const std::string& variable,
                       const std::string& key) {
  for (const auto& el : pattern.elements) {
    const auto* node = std::get_if<NodePattern>(&el);
    if (node == nullptr || node->variable != variable || !node->properties) continue;
    if (node->properties->find(key) != nullptr) return true;
    // "name" and "title" both read the title.
    if ((key == "name" || key == "title") &&
        (node->properties->find("name") != nullptr || node->properties->find("title") != nullptr)) {
      return true;
    }
  }
  return false;
}

// The one name `p` reads when its value is a function of that name's binding alone, the same
// at every evaluation over the same binding: property reads, the name itself, literals,
// parameters, operators and scalar functions of those (no subquery, no name of its own, no
// aggregate). Empty otherwise.
std::string_view sole_name(const ast::Predicate& p) {
  std::vector<const ast::Predicate*> preds{&p};
  std::vector<const ast::Expression*> exprs;
  std::string_view name;
  auto reads = [&](std::string_view n) {
    if (name.empty()) name = n;
    return name == n;
  };
  while (!preds.empty() || !exprs.empty()) {
    if (!exprs.empty()) {
      const ast::Expression* e = exprs.back();
      exprs.pop_back();
      switch (e->kind()) {
        case ExprKind::PropertyAccess:
          if (!reads(e->as<ast::expr::PropertyAccess>()->variable)) return {};
          break;
        case ExprKind::Variable:
          if (!reads(e->as<ast::expr::Variable>()->name)) return {};
          break;
        case ExprKind::Literal:
        case ExprKind::Parameter:
          break;
        case ExprKind::FunctionCall: {
          const auto* f = e->as<ast::expr::FunctionCall>();
          if (f->distinct || !is_scalar_function_name(f->name)) return {};
          push_expression_parts(*e, exprs, preds);
          break;
        }
        default:  // a list comprehension binds a name of its own; * is no value
          if (!push_expression_parts(*e, exprs, preds)) return {};
          break;
      }
      continue;
    }
    const ast::Predicate* q = preds.back();
    preds.pop_back();
    if (!push_parts(*q, exprs, preds)) return {};  // EXISTS reads the store around the node
  }
  return name;
}

// Tests before a condition's verdicts are kept: at least a quarter of its node type's count
// (a condition that meets each node about once never keeps them), and a sixty-fourth of the
// node slots (the verdicts take a byte per slot).
constexpr uint64_t kLeastTests = 256;

}  // namespace

util::Result<bool> NodeVerdicts::test(const CypherExecutor& ex, const ast::Predicate& p,
                                      const ResultRow& row) {
  // Under match_reads the row may not hold the match's nodes.
  if (name.empty() || refused || ex.match_reads != nullptr) {
    return ex.evaluate_predicate(p, row);
  }
  if (verdicts.empty()) {
    if (due == 0) {
      const uint64_t of_type =
          type.empty() ? ex.graph.node_count() : ex.graph.type_node_count(type);
      due = std::max({kLeastTests, of_type / 4, uint64_t{ex.graph.node_slot_count()} / 64});
    }
    if (++tests <= due) return ex.evaluate_predicate(p, row);
    const size_t slots = ex.graph.node_slot_count();
    io_operations::GrowthBudget budget(ex.memory_figure);
    try {
      if (!budget.add(slots)) throw std::bad_alloc();
      verdicts.assign(slots, 0);
    } catch (const std::bad_alloc&) {
      refused = true;
      return ex.evaluate_predicate(p, row);
    }
  }
  // A value of the name (of an earlier clause) is read before its node.
  const uint32_t* slot = row.node(name);
  if (slot == nullptr || *slot >= verdicts.size() || row.value(name) != nullptr) {
    return ex.evaluate_predicate(p, row);
  }
  uint8_t& verdict = verdicts[*slot];
  if (verdict != 0) {
    if (ex.cancel.tick() && !ex.writing_row) return util::cancelled_error();
    return verdict == kPass;
  }
  MG_ASSIGN_OR_RETURN(bool pass, ex.evaluate_predicate(p, row));
  verdict = pass ? kPass : kFail;
  return pass;
}

util::Result<bool> RowFilter::holds(const CypherExecutor& ex, const ResultRow& row) const {
  if (whole != nullptr) {
    return kept.empty() ? ex.evaluate_predicate(*whole, row) : kept[0].test(ex, *whole, row);
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    MG_ASSIGN_OR_RETURN(bool keep, kept.empty() ? ex.evaluate_predicate(*parts[k], row)
                                                : kept[k].test(ex, *parts[k], row));
    if (!keep) return false;
  }
  return true;
}

FilterPlan::FilterPlan(const ast::MatchClause& clause, const ast::Predicate* filter) {
  pushed_.resize(clause.patterns.size());
  seeks_.resize(clause.patterns.size());
  rest_.whole = filter;
  if (filter == nullptr || row_path_only()) return;
  for (const ast::PathAssignment& a : clause.path_assignments) {
    if (a.is_shortest_path) return;
  }
  absl::flat_hash_map<std::string_view, Binding> bound;
  for (size_t i = 0; i < clause.patterns.size(); ++i) {
    const auto& el = clause.patterns[i].elements;
    for (size_t pos = 0; pos < el.size(); ++pos) {
      const auto* node = std::get_if<NodePattern>(&el[pos]);
      const auto* edge = node == nullptr ? &std::get<EdgePattern>(el[pos]) : nullptr;
      const std::optional<std::string>& name = node != nullptr ? node->variable : edge->variable;
      if (!name) continue;
      const auto at = static_cast<uint32_t>(pos);
      auto [it, fresh] = bound.try_emplace(*name, Binding{i, at, at, node != nullptr, true});
      Binding& b = it->second;
      if (edge != nullptr && edge->var_length) b.movable = false;
      if (fresh) continue;
      // A connection named twice, or a name of a node and a connection: left alone.
      if (!b.node || node == nullptr) b.movable = false;
      if (b.pattern == i) b.last = at;
    }
  }
  for (const ast::PathAssignment& a : clause.path_assignments) {
    bound[a.variable].movable = false;
  }

  // Sets `kept` for `p` where its verdicts may be kept per node: a condition of one node
  // the clause binds alone.
  auto keep_verdicts = [&](const ast::Predicate& p, NodeVerdicts& kept) {
    const std::string_view name = sole_name(p);
    if (name.empty()) return false;
    auto it = bound.find(name);
    if (it == bound.end() || !it->second.node || !it->second.movable) return false;
    kept.name = std::string(name);
    for (const Pattern& pattern : clause.patterns) {
      for (const auto& el : pattern.elements) {
        const auto* node = std::get_if<NodePattern>(&el);
        if (node != nullptr && node->variable == name && node->node_type) {
          kept.type = *node->node_type;
        }
      }
    }
    return true;
  };
  std::vector<const ast::Predicate*> all = conjuncts(*filter);
  std::vector<const ast::Predicate*> rest;
  bool moved = false;
  bool safe = true;
  std::vector<std::string_view> names;
  // A seek from `p.key = value` where value reads no clause name. A seek keeps only nodes
  // whose key equals the value, where the condition holds; the value is read once per input
  // row, and where reading it fails the row is matched without the seek.
  auto add_seek = [&](const ast::Predicate& p) {
    std::string variable, key;
    const ast::Expression* value = nullptr;
    if (!seek_equality(p, variable, key, value)) return;
    auto it = bound.find(variable);
    if (it == bound.end() || !it->second.node || !it->second.movable) return;
    const size_t at = it->second.pattern;
    if (element_tests_key(clause.patterns[at], variable, key)) return;
    // The names are views into the condition read: it outlives their use.
    std::vector<std::string_view> value_names;
    const ast::Predicate value_read(ast::pred::IsNull{*value});
    safe_condition(value_read, value_names);
    for (std::string_view n : value_names) {
      if (bound.contains(n)) return;
    }
    for (const Seek& s : seeks_[at]) {
      if (s.variable == variable && s.key == key) return;
    }
    seeks_[at].push_back({variable, key, value});
    moved = true;
  };
  for (const ast::Predicate* p : all) {
    names.clear();
    if (!safe) {
      rest.push_back(p);
      continue;
    }
    if (!safe_condition(*p, names)) {
      // Written before it, every condition moved cannot fail: on the rows it is met on, this
      // one is met as before, and so is every one written after it.
      safe = false;
      add_seek(*p);
      rest.push_back(p);
      continue;
    }
    // The pattern that binds the last of its names.
    bool movable = true;
    size_t due = 0;
    bool any = false;
    for (std::string_view n : names) {
      auto it = bound.find(n);
      if (it == bound.end()) continue;
      movable = movable && it->second.movable;
      due = std::max(due, it->second.pattern);
      any = true;
    }
    if (!movable) {
      rest.push_back(p);
      continue;
    }
    moved = true;
    if (!any) {
      before_.push_back(p);
      continue;
    }
    PushedConjunct c;
    c.predicate = p;
    for (std::string_view n : names) {
      auto it = bound.find(n);
      if (it == bound.end() || it->second.pattern != due) continue;
      bool seen = false;
      for (const PushedName& have : c.names) seen = seen || have.name == n;
      if (seen) continue;
      c.names.push_back({std::string(n), it->second.first, it->second.last, it->second.node});
    }
    if (c.names.size() == 1) {
      add_seek(*p);
      keep_verdicts(*p, c.kept);
    }
    pushed_[due].push_back(std::move(c));
  }
  if (moved) {
    rest_.whole = nullptr;
    rest_.parts = std::move(rest);
  }
  // The conditions left for the complete rows that read one node the clause binds alone.
  std::vector<const ast::Predicate*> tested = rest_.parts;
  if (rest_.whole != nullptr) tested.push_back(rest_.whole);
  bool any_kept = false;
  std::vector<NodeVerdicts> kept(tested.size());
  for (size_t k = 0; k < tested.size(); ++k)
    any_kept = keep_verdicts(*tested[k], kept[k]) || any_kept;
  if (any_kept) rest_.kept = std::move(kept);
}

const std::vector<PushedConjunct>& FilterPlan::pushed(size_t pattern) const {
  return pushed_[pattern];
}

const std::vector<Seek>& FilterPlan::seeks(size_t pattern) const { return seeks_[pattern]; }

}  // namespace mavel::cypher::executor
