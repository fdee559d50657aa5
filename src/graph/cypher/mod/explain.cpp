/*
 * Turns a parsed, planned query into EXPLAIN text. generate_explain_plan walks the top-level
 * clauses in order, asks clause_line for each clause's operator line, and counts fused clauses for
 * a trailing optimizations line. clause_line gives a fixed label for each clause kind. For MATCH,
 * OPTIONAL MATCH, RETURN and WITH it adds detail built by scan_line, with_line, format_expr and
 * collect_node_types. format_expr recurses only through function-call arguments, and every other
 * unlisted expression kind falls back to the AST's debug text. No state is shared: each function
 * builds and returns a fresh string.
 */
#include "graph/cypher/mod/explain.h"

#include <fmt/format.h>

#include "graph/cypher/planner/planner.h"

namespace mavel::cypher {

namespace {

// Puts `sep` only between items, so an empty vector gives "" and a single item comes back
// unchanged; {"A", "B"} joined with ", :" gives "A, :B".
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// The ":" in the format plus the ", :" separator put a colon before every type, so {Person,
// Person} gives "NodeScan (MATCH) :Person, :Person". Untyped nodes add nothing, and a match with
// no typed node gives the bare operator name.
std::string scan_line(const char* op, const ast::MatchClause& match) {
  std::vector<std::string> types = collect_node_types(match.patterns);
  if (types.empty()) return op;
  return fmt::format("{} :{}", op, join(types, ", :"));
}

// Items are split by is_aggregate_expression. Aggregates show their alias when they have one and
// their expression otherwise. Grouping keys always show the expression, so "n.age AS a" appears as
// n.age.
std::string with_line(const ast::WithClause& with) {
  std::vector<std::string> groups;
  std::vector<std::string> aggs;
  for (const ast::ReturnItem& item : with.items) {
    if (executor::is_aggregate_expression(item.expression)) {
      aggs.push_back(item.alias ? *item.alias : format_expr(item.expression));
    } else {
      groups.push_back(format_expr(item.expression));
    }
  }
  // With no aggregate item the WITH is a plain projection, and its items are not listed.
  if (aggs.empty()) return "Projection (WITH)";
  return fmt::format("Aggregate (WITH) group=[{}] aggs=[{}]", join(groups, ", "), join(aggs, ", "));
}

// The empty string after the switch is reached only for a kind value that the switch does not
// list.
std::string clause_line(const ast::Clause& clause) {
  using ast::ClauseKind;
  switch (clause.kind()) {
    case ClauseKind::Match: {
      const ast::MatchClause& m = clause.as<ast::clause::Match>()->match;
      // Any shortestPath assignment replaces the node-type scan line entirely, whatever types the
      // patterns name.
      for (const ast::PathAssignment& a : m.path_assignments) {
        if (a.is_shortest_path) return "ShortestPathScan (MATCH shortestPath)";
      }
      return scan_line("NodeScan (MATCH)", m);
    }
    case ClauseKind::OptionalMatch:
      return scan_line("OptionalExpand (OPTIONAL MATCH)",
                       clause.as<ast::clause::OptionalMatch>()->match);
    case ClauseKind::Where:
      return "Filter (WHERE)";
    case ClauseKind::Return: {
      std::vector<std::string> items;
      // Items appear in query order, as the alias if present and otherwise as the short expression
      // form.
      for (const ast::ReturnItem& item : clause.as<ast::clause::Return>()->ret.items) {
        items.push_back(item.alias ? *item.alias : format_expr(item.expression));
      }
      return fmt::format("Projection (RETURN) [{}]", join(items, ", "));
    }
    case ClauseKind::With:
      return with_line(clause.as<ast::clause::With>()->with);
    case ClauseKind::OrderBy:
      return "Sort (ORDER BY)";
    case ClauseKind::Skip:
      return "Skip (SKIP)";
    case ClauseKind::Limit:
      return "Limit (LIMIT)";
    case ClauseKind::Unwind:
      return "Unwind (UNWIND)";
    case ClauseKind::Union:
      return "Union (UNION)";
    case ClauseKind::Create:
      return "Create (CREATE)";
    case ClauseKind::Set:
      return "Mutate (SET)";
    case ClauseKind::Delete:
      return clause.as<ast::clause::Delete>()->detach ? "DetachDelete (DETACH DELETE)"
                                                      : "Delete (DELETE)";
    case ClauseKind::Remove:
      return "Remove (REMOVE)";
    case ClauseKind::Merge:
      return "Merge (MERGE)";
    case ClauseKind::FusedOptionalMatchAggregate:
      return "FusedOptionalMatchAggregate (optimized OPTIONAL MATCH + count)";
  }
  return "";
}

}  // namespace

// Lines are numbered from 1, one per top-level clause, and each starts with a line feed and two
// spaces, so the text never ends in a line feed. A UNION's right-hand query lives inside its Union
// clause and is never walked, so only its "Union (UNION)" line appears.
std::string generate_explain_plan(const ast::CypherQuery& query) {
  std::string out = "Query Plan:";
  size_t fused = 0;
  for (size_t i = 0; i < query.clauses.size(); ++i) {
    const ast::Clause& c = query.clauses[i];
    // The Optimizations line is appended only when at least one fused clause was counted, and it
    // reports that count.
    if (c.kind() == ast::ClauseKind::FusedOptionalMatchAggregate) ++fused;
    out += "\n  ";
    out += std::to_string(i + 1);
    out += ". ";
    out += clause_line(c);
  }
  if (fused > 0) out += fmt::format("\nOptimizations: optional_match_fusion={}", fused);
  return out;
}

// Property access becomes "var.prop", a variable becomes its name, and a literal becomes its
// value's debug text, such as Int64(30). Any kind not listed uses the AST debug text, for example
// Add(Variable("a"), Literal(Int64(1))).
std::string format_expr(const ast::Expression& expression) {
  switch (expression.kind()) {
    case ast::ExprKind::PropertyAccess: {
      const auto* p = expression.as<ast::expr::PropertyAccess>();
      return p->variable + "." + p->property;
    }
    case ast::ExprKind::Variable:
      return expression.as<ast::expr::Variable>()->name;
    case ast::ExprKind::Literal:
      return expression.as<ast::expr::Literal>()->value.debug_text();
    case ast::ExprKind::FunctionCall: {
      // Arguments recurse; calls inside calls are nesting, capped by the parser.
      const auto* call = expression.as<ast::expr::FunctionCall>();
      std::vector<std::string> args;
      args.reserve(call->args.size());
      for (const ast::Expression& a : call->args) args.push_back(format_expr(a));
      // DISTINCT is written inside the parentheses, giving count(DISTINCT n); a call with no
      // arguments gives "name()".
      return fmt::format("{}({}{})", call->name, call->distinct ? "DISTINCT " : "",
                         join(args, ", "));
    }
    case ast::ExprKind::Star:
      return "*";
    default:
      return ast::debug_text(expression);
  }
}

// Only node elements with a type set contribute, and relationship elements are skipped.
// "(a:Person)-[:KNOWS]->(b:Person), (c)" gives {Person, Person}.
std::vector<std::string> collect_node_types(const std::vector<ast::Pattern>& patterns) {
  std::vector<std::string> out;
  for (const ast::Pattern& pattern : patterns) {
    for (const auto& element : pattern.elements) {
      const auto* node = std::get_if<pattern_matching::NodePattern>(&element);
      if (node != nullptr && node->node_type) out.push_back(*node->node_type);
    }
  }
  return out;
}

}  // namespace mavel::cypher
