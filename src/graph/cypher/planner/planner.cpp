// The planner's entry point and the WHERE push-down.

#include "graph/cypher/planner/planner.h"

#include <cmath>
#include <string_view>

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

}  // namespace

void optimize(ast::CypherQuery& query, const schema::DirGraph* /*graph*/, const Params& params) {
  if (query.clauses.size() >= 2) {
    push_down(query, params);
    if (query.clauses.size() >= 2) fuse_optional_match_counts(query);
  }
  mark_match_shortcuts(query);
}

}  // namespace mavel::cypher::planner
