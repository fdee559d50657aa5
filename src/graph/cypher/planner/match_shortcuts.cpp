// The count shortcuts of a MATCH: the clauses right after it decide whether its matches can
// be counted or grouped without making rows, or whether only the first rows are needed.
// Marked on the MATCH clause (ast::MatchShortcut); the executor dispatches on the mark.
//
// The decision reads the shape of the clause list only. Numbers that can fail (a SKIP or
// LIMIT of a parameter, of an expression) are read by the executor when it runs, so a mark
// never changes an answer or an error.

#include <span>
#include <string_view>
#include <vector>

#include "absl/strings/match.h"
#include "graph/cypher/planner/planner.h"

namespace mavel::cypher::planner {
namespace {

using ast::MatchShortcut;

bool is_count_call(const ast::Expression& e) {
  const auto* call = e.as<ast::expr::FunctionCall>();
  return call != nullptr && call->args.size() == 1 && absl::EqualsIgnoreCase(call->name, "count");
}

// The items of a RETURN or WITH (empty for any other clause).
std::span<const ast::ReturnItem> projection_items(const ast::Clause& clause) {
  if (const auto* r = clause.as<ast::clause::Return>()) return r->ret.items;
  if (const auto* w = clause.as<ast::clause::With>()) return w->with.items;
  return {};
}

// One pattern and no shortestPath: the matcher alone makes its rows.
bool countable_match(const ast::MatchClause& m) {
  return m.patterns.size() == 1 &&
         (m.path_assignments.empty() || !m.path_assignments.front().is_shortest_path);
}

// A RETURN or WITH without aggregates, DISTINCT or WITH ... WHERE, then an optional SKIP and
// a LIMIT: only the first SKIP + LIMIT rows of the MATCH matter.
bool stops_at_limit(std::span<const ast::Clause> clauses, size_t next) {
  if (next + 1 >= clauses.size()) return false;
  if (const auto* ret = clauses[next].as<ast::clause::Return>()) {
    if (ret->ret.distinct) return false;
  } else if (const auto* with = clauses[next].as<ast::clause::With>()) {
    if (with->with.distinct || with->with.where_clause) return false;
  } else {
    return false;
  }
  for (const ast::ReturnItem& item : projection_items(clauses[next])) {
    if (executor::is_aggregate_expression(item.expression)) return false;
  }
  size_t at = next + 1;
  if (clauses[at].kind() == ast::ClauseKind::Skip) ++at;
  return at < clauses.size() && clauses[at].kind() == ast::ClauseKind::Limit;
}

// An aggregate a grouping keeps as a running state while matches are made: count, sum, avg
// (mean, average), min or max of one argument, without DISTINCT.
bool is_running_call(const ast::Expression& e) {
  const auto* call = e.as<ast::expr::FunctionCall>();
  if (call == nullptr || call->distinct || call->args.size() != 1) return false;
  static constexpr const char* kNames[] = {"count", "sum", "avg", "mean", "average", "min", "max"};
  for (const char* n : kNames) {
    if (absl::EqualsIgnoreCase(call->name, n)) return true;
  }
  return false;
}

// True when the items have at least one aggregate and every aggregate is a running one:
// such a grouping (by the key items, or into one group without any) can take the matches
// as they are made. With `counts_only`, every aggregate must also be a count.
bool is_streamable_grouping(std::span<const ast::ReturnItem> items, bool counts_only) {
  bool agg = false;
  for (const ast::ReturnItem& it : items) {
    if (!executor::is_aggregate_expression(it.expression)) continue;
    if (!is_running_call(it.expression)) return false;
    if (counts_only && !is_count_call(it.expression)) return false;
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

// Every item a count of `*`, or without DISTINCT of a node or connection the one pattern
// names: every match binds those, so each such count is the number of matches.
bool counts_every_match(std::span<const ast::ReturnItem> items, const ast::MatchClause& m) {
  if (items.empty()) return false;
  for (const ast::ReturnItem& item : items) {
    if (!is_count_call(item.expression)) return false;
    const auto* call = item.expression.as<ast::expr::FunctionCall>();
    const ast::Expression& arg = call->args[0];
    if (arg.kind() == ast::ExprKind::Star) continue;
    const auto* v = arg.as<ast::expr::Variable>();
    if (call->distinct || v == nullptr || !names_element(m.patterns[0].elements, v->name)) {
      return false;
    }
  }
  return true;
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

// A plain chain, then a RETURN or WITH without DISTINCT of running aggregates (count, sum,
// avg, min, max without DISTINCT) and keys that read one of its nodes (the node or a property
// of it): the matches can be aggregated per node without being made (the executor checks the
// WHERE and the aggregates' arguments, and groups the matches as made where they do not fit).
bool aggregates_chain(const ast::MatchClause& m, const ast::Clause& projection) {
  if (!plain_chain(m)) return false;
  const auto* ret = projection.as<ast::clause::Return>();
  const auto* with = projection.as<ast::clause::With>();
  if ((ret != nullptr && ret->ret.distinct) || (with != nullptr && with->with.distinct)) {
    return false;
  }
  const auto items = projection_items(projection);
  if (!is_streamable_grouping(items, false)) return false;
  const auto& el = m.patterns[0].elements;
  int key_at = -1;
  for (const ast::ReturnItem& it : items) {
    const ast::Expression& e = it.expression;
    if (executor::is_aggregate_expression(e)) continue;
    const auto* v = e.as<ast::expr::Variable>();
    const auto* p = e.as<ast::expr::PropertyAccess>();
    if (v == nullptr && p == nullptr) return false;
    const int at = chain_position(el, v != nullptr ? v->name : p->variable);
    if (at < 0 || (key_at >= 0 && key_at != at)) return false;
    key_at = at;
  }
  return true;
}

MatchShortcut choose(std::span<const ast::Clause> clauses, size_t i) {
  const ast::MatchClause& match = clauses[i].as<ast::clause::Match>()->match;
  const bool where = i + 1 < clauses.size() && clauses[i + 1].kind() == ast::ClauseKind::Where;
  const size_t next = i + (where ? 2 : 1);
  if (next < clauses.size() && countable_match(match)) {
    std::span<const ast::ReturnItem> items = projection_items(clauses[next]);
    if (aggregates_chain(match, clauses[next])) return MatchShortcut::AggregateChain;
    if (counts_every_match(items, match)) return MatchShortcut::CountRows;
    if (is_streamable_grouping(items, false)) return MatchShortcut::CountGroups;
  }
  return stops_at_limit(clauses, next) ? MatchShortcut::StopAtLimit : MatchShortcut::None;
}

}  // namespace

void mark_match_shortcuts(ast::CypherQuery& query) {
  // The queries of a UNION chain run as clause lists of their own: each is marked alike,
  // walking the chain in a loop.
  for (ast::CypherQuery* q = &query; q != nullptr;) {
    std::span<ast::Clause> clauses = q->clauses;
    for (size_t i = 0; i < clauses.size(); ++i) {
      if (auto* match = clauses[i].as<ast::clause::Match>()) match->shortcut = choose(clauses, i);
    }
    const auto* u = clauses.empty() ? nullptr : clauses.back().as<ast::clause::Union>();
    q = u != nullptr ? u->query.get() : nullptr;
  }
}

}  // namespace mavel::cypher::planner
