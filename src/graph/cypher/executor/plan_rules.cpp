// The plan rules: each looks at the clause a step starts at (a MATCH with the WHERE right
// after it, a RETURN or WITH, an ORDER BY) and the operator right after it, and either
// chooses the step or leaves the clause to the next rule. The rules read the shape of the
// clauses only; numbers that can fail (a SKIP or LIMIT) are read when the step runs.

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/physical_plan.h"
#include "graph/cypher/executor/running_aggregate.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/cypher/planner/planner.h"

namespace mavel::cypher::executor {
namespace {

using ast::ClauseKind;

bool is_count_call(const ast::Expression& e) {
  const auto* call = e.as<ast::expr::FunctionCall>();
  return call != nullptr && call->args.size() == 1 && running_fn(call->name) == RunningFn::Count;
}

// An aggregate a grouping keeps as a running state while matches are made: count, sum, avg
// (mean, average), min or max of one argument, without DISTINCT.
bool is_running_call(const ast::Expression& e) {
  const auto* call = e.as<ast::expr::FunctionCall>();
  return call != nullptr && !call->distinct && call->args.size() == 1 &&
         running_fn(call->name).has_value();
}

// A RETURN or WITH: its items, its DISTINCT flag and whether it has a WHERE.
struct Projection {
  std::span<const ast::ReturnItem> items;
  bool distinct = false;
  bool where = false;
};

std::optional<Projection> projection_at(std::span<const ast::Clause> clauses, size_t at) {
  if (at >= clauses.size()) return std::nullopt;
  if (const auto* r = clauses[at].as<ast::clause::Return>()) {
    return Projection{r->ret.items, r->ret.distinct, false};
  }
  if (const auto* w = clauses[at].as<ast::clause::With>()) {
    return Projection{w->with.items, w->with.distinct, w->with.where_clause.has_value()};
  }
  return std::nullopt;
}

bool has_aggregate(std::span<const ast::ReturnItem> items) {
  for (const ast::ReturnItem& item : items) {
    if (is_aggregate_expression(item.expression)) return true;
  }
  return false;
}

// A RETURN or WITH without aggregates, DISTINCT or WHERE: each row gives one row.
bool plain_projection(const Projection& p) {
  return !p.distinct && !p.where && !has_aggregate(p.items);
}

// A MATCH and the WHERE right after it.
struct MatchAt {
  const ast::MatchClause* match = nullptr;
  size_t next = 0;  // the clause after the MATCH [WHERE]
};

std::optional<MatchAt> match_at(std::span<const ast::Clause> clauses, size_t i) {
  const auto* m = clauses[i].as<ast::clause::Match>();
  if (m == nullptr) return std::nullopt;
  const bool where = i + 1 < clauses.size() && clauses[i + 1].kind() == ClauseKind::Where;
  return MatchAt{&m->match, i + (where ? 2 : 1)};
}

// One pattern and no shortestPath: the matcher alone makes its rows.
bool one_pattern(const ast::MatchClause& m) {
  return m.patterns.size() == 1 &&
         (m.path_assignments.empty() || !m.path_assignments.front().is_shortest_path);
}

// True when the items have at least one aggregate and every aggregate is a running one:
// such a grouping (by the key items, or into one group without any) can take the matches as
// they are made.
bool is_streamable_grouping(std::span<const ast::ReturnItem> items) {
  bool agg = false;
  for (const ast::ReturnItem& it : items) {
    if (!is_aggregate_expression(it.expression)) continue;
    if (!is_running_call(it.expression)) return false;
    agg = true;
  }
  return agg;
}

// The name of a node or connection element, or nullptr.
template <typename Element>
const std::string* element_name(const pattern_matching::PatternElement& el) {
  const auto* e = std::get_if<Element>(&el);
  return e != nullptr && e->variable ? &*e->variable : nullptr;
}

// True when a node or connection element of the chain is named `name`.
bool names_element(const std::vector<pattern_matching::PatternElement>& el, std::string_view name) {
  for (size_t i = 0; i < el.size(); ++i) {
    const std::string* n = i % 2 == 0 ? element_name<pattern_matching::NodePattern>(el[i])
                                      : element_name<pattern_matching::EdgePattern>(el[i]);
    if (n != nullptr && *n == name) return true;
  }
  return false;
}

// The position of the node element named `name` in a chain, or -1.
int chain_position(const std::vector<pattern_matching::PatternElement>& el, std::string_view name) {
  for (size_t i = 0; i < el.size(); i += 2) {
    const std::string* n = element_name<pattern_matching::NodePattern>(el[i]);
    if (n != nullptr && *n == name) return static_cast<int>(i / 2);
  }
  return -1;
}

// A chain of plain hops (none is enough) whose names are all distinct (a repeated name is a
// join).
bool plain_chain(const ast::MatchClause& m) {
  if (!m.path_assignments.empty()) return false;
  const auto& el = m.patterns[0].elements;
  if (el.size() % 2 == 0) return false;
  std::vector<const std::string*> names;
  for (size_t i = 0; i < el.size(); ++i) {
    const std::string* n = nullptr;
    if (i % 2 == 0) {
      if (!std::holds_alternative<pattern_matching::NodePattern>(el[i])) return false;
      n = element_name<pattern_matching::NodePattern>(el[i]);
    } else {
      const auto* e = std::get_if<pattern_matching::EdgePattern>(&el[i]);
      if (e == nullptr || e->var_length) return false;
      n = e->variable ? &*e->variable : nullptr;
    }
    if (n == nullptr) continue;
    for (const std::string* seen : names) {
      if (*seen == *n) return false;
    }
    names.push_back(n);
  }
  return true;
}

// A grouping without DISTINCT of running aggregates whose keys read one node of the chain
// (the node or a property of it): the matches can be aggregated per node without being made
// (the executor checks the WHERE and the aggregates' arguments, and declines where they do
// not fit).
bool aggregates_chain(const ast::MatchClause& m, const Projection& p) {
  if (!plain_chain(m) || p.distinct || !is_streamable_grouping(p.items)) return false;
  const auto& el = m.patterns[0].elements;
  int key_at = -1;
  for (const ast::ReturnItem& it : p.items) {
    const ast::Expression& e = it.expression;
    if (is_aggregate_expression(e)) continue;
    const auto* v = e.as<ast::expr::Variable>();
    const auto* pa = e.as<ast::expr::PropertyAccess>();
    if (v == nullptr && pa == nullptr) return false;
    const int at = chain_position(el, v != nullptr ? v->name : pa->variable);
    if (at < 0 || (key_at >= 0 && key_at != at)) return false;
    key_at = at;
  }
  return true;
}

bool fixed(const ast::Expression& e) {
  return e.kind() == ast::ExprKind::Literal || e.kind() == ast::ExprKind::Parameter;
}

// An optional SKIP then a LIMIT at clauses[at]: their positions in `step`. With
// `fixed_only`, each must be a literal or a parameter.
bool read_skip_limit(std::span<const ast::Clause> clauses, size_t at, bool fixed_only, Step& step) {
  size_t skip_at = kNoClause;
  if (at < clauses.size()) {
    if (const auto* s = clauses[at].as<ast::clause::Skip>()) {
      if (fixed_only && !fixed(s->expression)) return false;
      skip_at = at++;
    }
  }
  if (at >= clauses.size()) return false;
  const auto* limit = clauses[at].as<ast::clause::Limit>();
  if (limit == nullptr || (fixed_only && !fixed(limit->expression))) return false;
  step.skip_at = skip_at;
  step.limit_at = at;
  return true;
}

// An ORDER BY at clauses[at] of which only the first rows are read: a SKIP and LIMIT of
// literals or parameters follow it. Its position and theirs in `step`.
bool kept_order(std::span<const ast::Clause> clauses, size_t at, Step& step) {
  if (at >= clauses.size() || clauses[at].kind() != ClauseKind::OrderBy) return false;
  if (!read_skip_limit(clauses, at + 1, true, step)) return false;
  step.order_at = at;
  return true;
}

// A projection at clauses[at] that keeps only the first rows of the ORDER BY after it: its
// ORDER BY, SKIP and LIMIT in `step`.
bool ordered_projection(std::span<const ast::Clause> clauses, size_t at, Step& step) {
  const std::optional<Projection> p = projection_at(clauses, at);
  return p && !p->distinct && !p->where && kept_order(clauses, at + 1, step);
}

Step match_step(size_t i, size_t end, Consumer consumer) {
  Step s;
  s.op = Operator::Match;
  s.consumer = consumer;
  s.first = i;
  s.count = end - i;
  return s;
}

using Clauses = std::span<const ast::Clause>;

// SET, REMOVE and DELETE clauses from the one after a MATCH of one named node to the end of
// the query: they read the matched nodes from a list, without a row per match.
std::optional<Step> listed_nodes(Clauses clauses, size_t i) {
  const std::optional<MatchAt> m = match_at(clauses, i);
  if (!m || m->next >= clauses.size()) return std::nullopt;
  const ast::MatchClause& match = *m->match;
  if (match.patterns.size() != 1 || !match.path_assignments.empty() ||
      match.patterns[0].elements.size() != 1) {
    return std::nullopt;
  }
  const auto* node = std::get_if<pattern_matching::NodePattern>(&match.patterns[0].elements[0]);
  if (node == nullptr || !node->variable) return std::nullopt;
  for (size_t k = m->next; k < clauses.size(); ++k) {
    const ClauseKind kind = clauses[k].kind();
    if (kind != ClauseKind::Set && kind != ClauseKind::Remove && kind != ClauseKind::Delete) {
      return std::nullopt;
    }
  }
  return match_step(i, clauses.size(), Consumer::ListedNodes);
}

// A chain of plain hops aggregated per node (aggregates_chain). The ORDER BY right after
// the grouping is handed to it, and the SKIP and LIMIT after that where they bound the rows.
std::optional<Step> chain_aggregate(Clauses clauses, size_t i) {
  const std::optional<MatchAt> m = match_at(clauses, i);
  if (!m || !one_pattern(*m->match)) return std::nullopt;
  const std::optional<Projection> p = projection_at(clauses, m->next);
  if (!p || !aggregates_chain(*m->match, *p)) return std::nullopt;
  Step s = match_step(i, m->next + 1, Consumer::ChainAggregate);
  if (!p->where) kept_order(clauses, m->next + 1, s);
  if (m->next + 1 < clauses.size() && clauses[m->next + 1].kind() == ClauseKind::OrderBy) {
    s.order_at = m->next + 1;
  }
  return s;
}

// A RETURN or WITH that only counts every match (of one pattern, or of several joined).
std::optional<Step> count_rows(Clauses clauses, size_t i) {
  const std::optional<MatchAt> m = match_at(clauses, i);
  if (!m || m->match->patterns.empty()) return std::nullopt;
  const auto& paths = m->match->path_assignments;
  if (!paths.empty() && paths.front().is_shortest_path) return std::nullopt;
  const std::optional<Projection> p = projection_at(clauses, m->next);
  if (!p || !counts_every_match(p->items, *m->match)) return std::nullopt;
  return match_step(i, m->next + 1, Consumer::CountRows);
}

// A grouping of running aggregates, grouped as matches are made; an ORDER BY after it of
// which only the first rows are read lets it leave out the groups that cannot be among them.
std::optional<Step> group_as_made(Clauses clauses, size_t i) {
  const std::optional<MatchAt> m = match_at(clauses, i);
  if (!m || !one_pattern(*m->match)) return std::nullopt;
  const std::optional<Projection> p = projection_at(clauses, m->next);
  if (!p || !is_streamable_grouping(p->items)) return std::nullopt;
  Step s = match_step(i, m->next + 1, Consumer::GroupAsMade);
  if (!p->where) kept_order(clauses, m->next + 1, s);
  return s;
}

// A plain projection then [SKIP and] LIMIT: only the first SKIP + LIMIT matches are made.
std::optional<Step> stop_at_limit(Clauses clauses, size_t i) {
  const std::optional<MatchAt> m = match_at(clauses, i);
  if (!m) return std::nullopt;
  const std::optional<Projection> p = projection_at(clauses, m->next);
  if (!p || !plain_projection(*p)) return std::nullopt;
  Step s = match_step(i, m->next, Consumer::StopAtLimit);
  if (!read_skip_limit(clauses, m->next + 1, false, s)) return std::nullopt;
  return s;
}

// Any grouping (of one-argument aggregates, the executor checks), values held per group.
std::optional<Step> group_held(Clauses clauses, size_t i) {
  const std::optional<MatchAt> m = match_at(clauses, i);
  if (!m || !one_pattern(*m->match)) return std::nullopt;
  const std::optional<Projection> p = projection_at(clauses, m->next);
  if (!p || !has_aggregate(p->items)) return std::nullopt;
  Step s = match_step(i, m->next + 1, Consumer::GroupHeld);
  if (!p->distinct && !p->where) kept_order(clauses, m->next + 1, s);
  return s;
}

// RETURN DISTINCT or WITH DISTINCT (without WHERE) of items without aggregates.
std::optional<Step> distinct_rows(Clauses clauses, size_t i) {
  const std::optional<MatchAt> m = match_at(clauses, i);
  if (!m || !one_pattern(*m->match)) return std::nullopt;
  const std::optional<Projection> p = projection_at(clauses, m->next);
  if (!p || !p->distinct || p->where || has_aggregate(p->items)) return std::nullopt;
  return match_step(i, m->next + 1, Consumer::Distinct);
}

// A projection without aggregates of which only the first ordered rows are read
// (ordered_projection), streamed from the matches.
std::optional<Step> match_top_k(Clauses clauses, size_t i) {
  const std::optional<MatchAt> m = match_at(clauses, i);
  if (!m || !one_pattern(*m->match)) return std::nullopt;
  const std::optional<Projection> p = projection_at(clauses, m->next);
  Step s = match_step(i, m->next + 2, Consumer::TopK);
  if (!p || has_aggregate(p->items) || !ordered_projection(clauses, m->next, s)) {
    return std::nullopt;
  }
  return s;
}

// A RETURN or WITH of which only the first ordered rows are read: the items the ORDER BY
// does not read are made for those rows only.
std::optional<Step> project_top_k(Clauses clauses, size_t i) {
  Step s;
  s.op = Operator::TopK;
  s.first = i;
  s.count = 2;
  if (!ordered_projection(clauses, i, s)) return std::nullopt;
  return s;
}

// An ORDER BY of which only the first rows are read: those are picked, the rest not sorted.
std::optional<Step> sort_top_k(Clauses clauses, size_t i) {
  Step s;
  s.op = Operator::Sort;
  s.first = i;
  s.count = 1;
  if (!kept_order(clauses, i, s)) return std::nullopt;
  return s;
}

// A RETURN or WITH (with or without its WHERE) without aggregates or DISTINCT after a MATCH of
// one pattern: each match makes its output row alone (the executor declines where an item or
// the WHERE fails, the rows then made as before). After a RETURN only SKIP, LIMIT or UNION may
// follow: they read the rows' columns alone. A WITH's WHERE that a lookup narrows is left to
// the WHERE.
std::optional<Step> project_as_made(Clauses clauses, size_t i) {
  const std::optional<MatchAt> m = match_at(clauses, i);
  if (!m || !one_pattern(*m->match)) return std::nullopt;
  const std::optional<Projection> p = projection_at(clauses, m->next);
  if (!p || p->distinct || has_aggregate(p->items)) return std::nullopt;
  const size_t after = m->next + 1;
  const auto* with = clauses[m->next].as<ast::clause::With>();
  if (with != nullptr && with->with.where_clause &&
      !CypherExecutor::filters_while_projecting(with->with)) {
    return std::nullopt;
  }
  if (clauses[m->next].kind() == ClauseKind::Return && after < clauses.size()) {
    const ClauseKind k = clauses[after].kind();
    if (k != ClauseKind::Skip && k != ClauseKind::Limit && k != ClauseKind::Union) {
      return std::nullopt;
    }
  }
  return match_step(i, after, Consumer::ProjectAsMade);
}

struct Rule {
  std::string_view name;
  std::optional<Step> (*choose)(Clauses, size_t);
  bool reads_only;    // tried only for a clause list the read executor runs
  bool writing_only;  // tried only for the top level of a query that writes
};

constexpr std::array<Rule, 11> kRules = {{
    {"listed_nodes", &listed_nodes, false, true},
    {"chain_aggregate", &chain_aggregate, false, false},
    {"count_rows", &count_rows, false, false},
    {"group_as_made", &group_as_made, false, false},
    {"stop_at_limit", &stop_at_limit, false, false},
    {"group_held", &group_held, true, false},
    {"distinct_rows", &distinct_rows, true, false},
    {"match_top_k", &match_top_k, true, false},
    {"project_top_k", &project_top_k, true, false},
    {"sort_top_k", &sort_top_k, true, false},
    {"project_as_made", &project_as_made, true, false},
}};

constexpr std::array<std::string_view, kRules.size()> kRuleNames = [] {
  std::array<std::string_view, kRules.size()> names{};
  for (size_t i = 0; i < kRules.size(); ++i) names[i] = kRules[i].name;
  return names;
}();

}  // namespace

bool counts_every_match(std::span<const ast::ReturnItem> items, const ast::MatchClause& m) {
  if (items.empty()) return false;
  for (const ast::ReturnItem& item : items) {
    if (!is_count_call(item.expression)) return false;
    const auto* call = item.expression.as<ast::expr::FunctionCall>();
    const ast::Expression& arg = call->args[0];
    if (arg.kind() == ast::ExprKind::Star) continue;
    const auto* v = arg.as<ast::expr::Variable>();
    if (call->distinct || v == nullptr) return false;
    bool named = false;
    for (const pattern_matching::Pattern& p : m.patterns) {
      named = named || names_element(p.elements, v->name);
    }
    if (!named) return false;
  }
  return true;
}

std::span<const std::string_view> plan_rule_names() { return kRuleNames; }

std::optional<int> plan_rule_index(std::string_view name) {
  for (size_t i = 0; i < kRules.size(); ++i) {
    if (kRules[i].name == name) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::string_view plan_rule_name(int rule) {
  return rule >= 0 && static_cast<size_t>(rule) < kRules.size() ? kRules[rule].name : "plain";
}

Step next_step(std::span<const ast::Clause> clauses, size_t i, bool writing, uint32_t skipped) {
  if (!row_path_only()) {
    const uint32_t off = skipped | rules_off();
    for (size_t r = 0; r < kRules.size(); ++r) {
      const Rule& rule = kRules[r];
      if ((off >> r & 1) != 0 || (writing ? rule.reads_only : rule.writing_only)) continue;
      if (std::optional<Step> s = rule.choose(clauses, i)) {
        s->rule = static_cast<int>(r);
        return *s;
      }
    }
  }
  return plain_step(clauses, i);
}

}  // namespace mavel::cypher::executor
