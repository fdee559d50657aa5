// The planner's entry point and the WHERE push-down.

#include "graph/cypher/planner/planner.h"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "graph/cypher/executor/strategy_report.h"

namespace mavel::cypher::planner {

namespace {

using ast::PredBox;
using ast::Predicate;
using pattern_matching::NodePattern;
using pattern_matching::PropertyMatcher;

// Keys whose WHERE reading (the node type) no pattern condition reproduces, and values
// whose WHERE equality a pattern entry cannot keep: Null equals a missing property in a
// WHERE, while a pattern entry never matches a node without the property.
bool may_move(std::string_view property, const Value& value) {
  if (property == "type" || property == "label" || property == "node_type") return false;
  if (value.is_null()) return false;
  if (value.kind() == Value::Kind::Float64 && std::isnan(value.as_float64())) return false;
  return true;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

// The (variable, property, value) of an equality between a property access and a literal or
// a given parameter, in either order; false for any other comparison.
bool equality_triple(const Predicate& p, const Params& params, PushedCondition& out) {
  const auto* c = p.as<ast::pred::Comparison>();
  if (c == nullptr || c->op != ast::ComparisonOp::Equals) return false;
  const ast::Expression* prop = &c->left;
  const ast::Expression* other = &c->right;
  if (prop->kind() != ast::ExprKind::PropertyAccess) std::swap(prop, other);
  const auto* access = prop->as<ast::expr::PropertyAccess>();
  if (access == nullptr) return false;
  if (const auto* lit = other->as<ast::expr::Literal>()) {
    out.value = lit->value;
  } else if (const auto* param = other->as<ast::expr::Parameter>()) {
    auto it = params.find(param->name);
    if (it == params.end()) return false;
    out.value = it->second;
  } else {
    return false;
  }
  out.variable = access->variable;
  out.property = access->property;
  return true;
}

std::optional<Predicate> combine_and(std::optional<Predicate> left,
                                     std::optional<Predicate> right) {
  if (!left) return right;
  if (!right) return left;
  return ast::make_and(std::move(*left), std::move(*right));
}

}  // namespace

namespace {

// The extraction proper, on a predicate it owns: the AND tree is taken apart and its
// leaves move into the remainder without being copied. Post-order with an explicit stack:
// a WHERE of 100,000 conjuncts is a left-deep chain of that depth.
std::optional<Predicate> extract_owned(Predicate predicate,
                                       const std::vector<std::string>& variables,
                                       const Params& params,
                                       std::vector<PushedCondition>& conditions,
                                       absl::FunctionRef<bool(const PushedCondition&)> accept) {
  struct Frame {
    PredBox p;
    bool expanded;
  };
  std::vector<Frame> stack;
  stack.push_back({ast::box(std::move(predicate)), false});
  std::vector<std::optional<Predicate>> results;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (auto* a = f.p->as<ast::pred::And>()) {
      if (!f.expanded) {
        f.expanded = true;
        PredBox left = std::move(a->left);
        PredBox right = std::move(a->right);
        stack.push_back({std::move(right), false});
        stack.push_back({std::move(left), false});
        continue;
      }
      stack.pop_back();
      std::optional<Predicate> right = std::move(results.back());
      results.pop_back();
      std::optional<Predicate> left = std::move(results.back());
      results.pop_back();
      results.push_back(combine_and(std::move(left), std::move(right)));
      continue;
    }
    PredBox leaf = std::move(f.p);
    stack.pop_back();
    PushedCondition cond;
    if (!variables.empty() && equality_triple(*leaf, params, cond) &&
        contains(variables, cond.variable) && may_move(cond.property, cond.value) && accept(cond)) {
      conditions.push_back(std::move(cond));
      results.emplace_back(std::nullopt);
    } else {
      results.emplace_back(std::move(*leaf));
    }
  }
  return std::move(results.back());
}

}  // namespace

std::optional<Predicate> extract_from_predicate(
    const Predicate& predicate, const std::vector<std::string>& variables, const Params& params,
    std::vector<PushedCondition>& conditions,
    absl::FunctionRef<bool(const PushedCondition&)> accept) {
  return extract_owned(predicate, variables, params, conditions, accept);
}

std::optional<Predicate> extract_from_predicate(const Predicate& predicate,
                                                const std::vector<std::string>& variables,
                                                const Params& params,
                                                std::vector<PushedCondition>& conditions) {
  return extract_from_predicate(predicate, variables, params, conditions,
                                [](const PushedCondition&) { return true; });
}

namespace {

std::vector<std::string> node_variables(const ast::MatchClause& match) {
  std::vector<std::string> out;
  for (const ast::Pattern& pattern : match.patterns) {
    for (const auto& element : pattern.elements) {
      const auto* node = std::get_if<NodePattern>(&element);
      if (node != nullptr && node->variable) out.push_back(*node->variable);
    }
  }
  return out;
}

// Moves the condition into every node element of the variable, unless one of them already
// tests that key (the pattern's own entry, or an equality moved before): replacing it would
// drop a condition, so the equality stays in the WHERE.
bool apply_condition(ast::MatchClause& match, const PushedCondition& cond) {
  std::vector<NodePattern*> targets;
  for (ast::Pattern& pattern : match.patterns) {
    for (auto& element : pattern.elements) {
      auto* node = std::get_if<NodePattern>(&element);
      if (node == nullptr || node->variable != cond.variable) continue;
      if (node->properties && node->properties->find(cond.property) != nullptr) return false;
      targets.push_back(node);
    }
  }
  for (NodePattern* node : targets) {
    if (!node->properties) node->properties.emplace();
    node->properties->set(cond.property, PropertyMatcher::where_equals(cond.value));
  }
  return !targets.empty();
}

// False when no conjunct of the AND tree can move: the usual WHERE of comparisons that are
// not equalities is then left as it is, without taking the tree apart. Walks the left spine
// of a left-deep chain without allocating; any other shape answers true.
bool may_have_equality(const Predicate& p, const Params& params) {
  auto leaf_may_move = [&params](const Predicate& leaf) {
    PushedCondition probe;
    return equality_triple(leaf, params, probe);
  };
  const Predicate* node = &p;
  while (const auto* a = node->as<ast::pred::And>()) {
    if (a->right->kind() == ast::PredKind::And) return true;
    if (leaf_may_move(*a->right)) return true;
    node = a->left.get();
  }
  return leaf_may_move(*node);
}

void push_down(ast::CypherQuery& query, const Params& params) {
  for (size_t i = 0; i + 1 < query.clauses.size(); ++i) {
    auto* match = query.clauses[i].as<ast::clause::Match>();
    auto* where = query.clauses[i + 1].as<ast::clause::Where>();
    if (match == nullptr || where == nullptr) continue;
    if (!may_have_equality(where->predicate, params)) continue;
    std::vector<std::string> variables = node_variables(match->match);
    std::vector<PushedCondition> moved;
    std::optional<Predicate> rest =
        extract_owned(std::move(where->predicate), variables, params, moved,
                      [&](const PushedCondition& c) { return apply_condition(match->match, c); });
    if (rest) {
      where->predicate = std::move(*rest);
    } else {
      query.clauses.erase(query.clauses.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
}

// A value no lookup condition may carry: Null (a WHERE equates it with a missing
// property, a pattern condition never does) and NaN (equal to nothing, either way).
bool lookup_value(const Value& v) {
  return !v.is_null() && !(v.kind() == Value::Kind::Float64 && std::isnan(v.as_float64()));
}

// The (variable, key, matcher) of a WHERE conjunct that a lookup can serve while the WHERE
// keeps it: `n.p IN [literals]`, and `id(n) = literal or given parameter` in either order.
bool lookup_condition(const Predicate& p, const Params& params, std::string& variable,
                      std::string& key, PropertyMatcher& matcher) {
  if (const auto* in = p.as<ast::pred::In>()) {
    const auto* access = in->expr.as<ast::expr::PropertyAccess>();
    if (access == nullptr || in->list.empty()) return false;
    std::vector<Value> values;
    for (const ast::Expression& item : in->list) {
      const auto* lit = item.as<ast::expr::Literal>();
      if (lit == nullptr || !lookup_value(lit->value)) return false;
      values.push_back(lit->value);
    }
    if (!may_move(access->property, values.front())) return false;
    variable = access->variable;
    key = access->property;
    matcher = PropertyMatcher::where_in(std::move(values));
    return true;
  }
  const auto* c = p.as<ast::pred::Comparison>();
  if (c == nullptr || c->op != ast::ComparisonOp::Equals) return false;
  const ast::Expression* call = &c->left;
  const ast::Expression* other = &c->right;
  if (call->kind() != ast::ExprKind::FunctionCall) std::swap(call, other);
  const auto* f = call->as<ast::expr::FunctionCall>();
  if (f == nullptr || !absl::EqualsIgnoreCase(f->name, "id") || f->args.size() != 1 ||
      f->distinct) {
    return false;
  }
  const auto* var = f->args[0].as<ast::expr::Variable>();
  if (var == nullptr) return false;
  Value value;
  if (const auto* lit = other->as<ast::expr::Literal>()) {
    value = lit->value;
  } else if (const auto* param = other->as<ast::expr::Parameter>()) {
    auto it = params.find(param->name);
    if (it == params.end()) return false;
    value = it->second;
  } else {
    return false;
  }
  if (!lookup_value(value)) return false;
  variable = var->name;
  key = "id";
  matcher = PropertyMatcher::where_equals(std::move(value));
  return true;
}

// Adds the lookup conditions of a WHERE that stays after its MATCH to the node elements of
// their variables, where no element of the variable tests that key already. Each holds
// exactly where its conjunct holds, and the WHERE is left as it is (EXPLAIN too): the
// matcher may then find those nodes by lookup instead of a scan of their type.
void add_lookup_conditions(ast::MatchClause& match, const Predicate& where, const Params& params) {
  const std::vector<std::string> variables = node_variables(match);
  if (variables.empty()) return;
  std::vector<const Predicate*> stack{&where};
  while (!stack.empty()) {
    const Predicate* p = stack.back();
    stack.pop_back();
    if (const auto* a = p->as<ast::pred::And>()) {
      stack.push_back(a->right.get());
      stack.push_back(a->left.get());
      continue;
    }
    std::string variable, key;
    PropertyMatcher matcher;
    if (!lookup_condition(*p, params, variable, key, matcher) || !contains(variables, variable)) {
      continue;
    }
    std::vector<NodePattern*> targets;
    bool taken = false;
    for (ast::Pattern& pattern : match.patterns) {
      for (auto& element : pattern.elements) {
        auto* node = std::get_if<NodePattern>(&element);
        if (node == nullptr || node->variable != variable) continue;
        if (node->properties && node->properties->find(key) != nullptr) taken = true;
        targets.push_back(node);
      }
    }
    if (taken) continue;
    for (NodePattern* node : targets) {
      if (!node->properties) node->properties.emplace();
      node->properties->set(key, matcher);
    }
  }
}

void add_lookups(ast::CypherQuery& query, const Params& params) {
  for (size_t i = 0; i + 1 < query.clauses.size(); ++i) {
    auto* match = query.clauses[i].as<ast::clause::Match>();
    const auto* where = query.clauses[i + 1].as<ast::clause::Where>();
    if (match != nullptr && where != nullptr) {
      add_lookup_conditions(match->match, where->predicate, params);
    }
  }
}

}  // namespace

void optimize(ast::CypherQuery& query, const schema::DirGraph* /*graph*/, const Params& params) {
  // Each query of a UNION chain runs as a clause list of its own and is planned alike (in a
  // loop: a chain may be long). In the reference mode only the first one is.
  for (ast::CypherQuery* q = &query; q != nullptr;) {
    if (q->clauses.size() >= 2) {
      push_down(*q, params);
      add_lookups(*q, params);
      if (q->clauses.size() >= 2) fuse_optional_match_counts(*q);
    }
    const auto* u = q->clauses.empty() ? nullptr : q->clauses.back().as<ast::clause::Union>();
    q = u != nullptr && !executor::row_path_only() ? u->query.get() : nullptr;
  }
}

}  // namespace mavel::cypher::planner
