// Fusion of an OPTIONAL MATCH and the WITH that counts its matches.
//
// The fused clause gives one row per input row with the number of matches of the optional
// pattern, while the two clauses group the matched rows by the WITH's keys. The two agree
// only when
// - the clauses before are one MATCH (and its WHERE) whose elements all carry a variable,
//   with no variable-length, undirected or path-assigned parts, so its rows are distinct in
//   its variables (an undirected self-loop is matched twice);
// - the WITH's plain items are exactly those variables, without aliases, and no DISTINCT;
// - every aggregate is a plain count(v) of a variable the OPTIONAL MATCH newly binds (an
//   unmatched row binds v to null, which count skips), and the OPTIONAL MATCH has one
//   pattern and no path assignment (the fused count adds up patterns, the clause joins them).
// Anything else stays as written.

#include <algorithm>
#include <string>
#include <vector>

#include "graph/cypher/executor/strategy_report.h"
#include "graph/cypher/planner/planner.h"
#include "util/text_scan.h"

namespace mavel::cypher::planner {

namespace {

using pattern_matching::EdgeDirection;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;

// The variables of a MATCH whose rows are distinct in them, or false.
bool distinct_row_variables(const ast::MatchClause& match, std::vector<std::string>& out) {
  if (!match.path_assignments.empty()) return false;
  for (const ast::Pattern& pattern : match.patterns) {
    for (const auto& element : pattern.elements) {
      if (const auto* node = std::get_if<NodePattern>(&element)) {
        if (!node->variable) return false;
        out.push_back(*node->variable);
      } else {
        const auto& edge = std::get<EdgePattern>(element);
        if (!edge.variable || edge.var_length || edge.direction == EdgeDirection::Both) {
          return false;
        }
        out.push_back(*edge.variable);
      }
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

bool binds(const ast::Pattern& pattern, const std::string& name) {
  for (const auto& element : pattern.elements) {
    const auto* node = std::get_if<NodePattern>(&element);
    const std::optional<std::string>& v =
        node != nullptr ? node->variable : std::get<EdgePattern>(element).variable;
    if (v == name) return true;
  }
  return false;
}

bool can_fuse(const std::vector<std::string>& before, const ast::MatchClause& optional,
              const ast::WithClause& with) {
  if (with.items.empty() || with.distinct) return false;
  if (optional.patterns.size() != 1 || !optional.path_assignments.empty()) return false;
  std::vector<std::string> keys;
  bool has_count = false;
  for (const ast::ReturnItem& item : with.items) {
    if (!executor::is_aggregate_expression(item.expression)) {
      const auto* v = item.expression.as<ast::expr::Variable>();
      if (v == nullptr || (item.alias && *item.alias != v->name)) return false;
      keys.push_back(v->name);
      continue;
    }
    const auto* call = item.expression.as<ast::expr::FunctionCall>();
    if (call == nullptr || !text_scan::ascii_iequals(call->name, "count") || call->distinct ||
        call->args.size() != 1) {
      return false;
    }
    const auto* counted = call->args[0].as<ast::expr::Variable>();
    if (counted == nullptr || !binds(optional.patterns[0], counted->name) ||
        std::binary_search(before.begin(), before.end(), counted->name)) {
      return false;
    }
    has_count = true;
  }
  if (!has_count) return false;
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return false;
  return keys == before;
}

}  // namespace

void fuse_optional_match_counts(ast::CypherQuery& query) {
  // The test switch that runs every query the plain way turns the fusion off too.
  if (executor::row_path_only()) return;
  auto& clauses = query.clauses;
  for (size_t l = 1; l + 1 < clauses.size(); ++l) {
    // Only right after the first MATCH, or after the first MATCH and its WHERE.
    bool after_match = l == 1 || (l == 2 && clauses[1].kind() == ast::ClauseKind::Where);
    const auto* first = clauses[0].as<ast::clause::Match>();
    auto* optional = clauses[l].as<ast::clause::OptionalMatch>();
    auto* with = clauses[l + 1].as<ast::clause::With>();
    if (!after_match || first == nullptr || optional == nullptr || with == nullptr) continue;
    std::vector<std::string> before;
    if (!distinct_row_variables(first->match, before)) continue;
    if (!can_fuse(before, optional->match, with->with)) continue;
    ast::clause::FusedOptionalMatchAggregate fused{std::move(optional->match),
                                                   std::move(with->with)};
    clauses[l] = ast::Clause{std::move(fused)};
    clauses.erase(clauses.begin() + static_cast<std::ptrdiff_t>(l) + 1);
  }
}

}  // namespace mavel::cypher::planner
