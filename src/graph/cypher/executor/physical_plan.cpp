// The plain steps, the one reader of the SKIP and LIMIT counts a step reads ahead, and the
// plan text of the test-only report.

#include "graph/cypher/executor/physical_plan.h"

#include <limits>

#include "graph/cypher/executor/executor.h"

namespace mavel::cypher::executor {
namespace {

using ast::ClauseKind;

// Maps a clause to the operator of its plain step; a RETURN or WITH with any aggregate item is
// Aggregate even when DISTINCT, and DISTINCT only decides between Distinct and Project.
Operator clause_operator(const ast::Clause& clause) {
  auto projection = [](std::span<const ast::ReturnItem> items, bool distinct) {
    for (const ast::ReturnItem& item : items) {
      if (is_aggregate_expression(item.expression)) return Operator::Aggregate;
    }
    return distinct ? Operator::Distinct : Operator::Project;
  };
  switch (clause.kind()) {
    case ClauseKind::Match:
      return Operator::Match;
    case ClauseKind::OptionalMatch:
      return Operator::OptionalMatch;
    case ClauseKind::FusedOptionalMatchAggregate:
      return Operator::FusedCount;
    case ClauseKind::Where:
      return Operator::Filter;
    case ClauseKind::Return: {
      const ast::ReturnClause& r = clause.as<ast::clause::Return>()->ret;
      return projection(r.items, r.distinct);
    }
    case ClauseKind::With: {
      const ast::WithClause& w = clause.as<ast::clause::With>()->with;
      return projection(w.items, w.distinct);
    }
    case ClauseKind::OrderBy:
      return Operator::Sort;
    case ClauseKind::Skip:
      return Operator::Skip;
    case ClauseKind::Limit:
      return Operator::Limit;
    case ClauseKind::Unwind:
      return Operator::Unwind;
    case ClauseKind::Union:
      return Operator::Union;
    case ClauseKind::Create:
      return Operator::Create;
    case ClauseKind::Set:
      return Operator::Set;
    case ClauseKind::Delete:
      return Operator::Delete;
    case ClauseKind::Remove:
      return Operator::Remove;
    case ClauseKind::Merge:
      return Operator::Merge;
  }
  // Reached only for a kind outside the enumerators the switch names.
  return Operator::Match;
}

const char* operator_name(Operator op) {
  static constexpr const char* kNames[] = {
      "Match",    "OptionalMatch", "FusedCount", "Filter", "Project", "Aggregate",
      "Distinct", "TopK",          "Sort",       "Skip",   "Limit",   "Unwind",
      "Union",    "Create",        "Set",        "Delete", "Remove",  "Merge",
  };
  // Indexed by the enumerator's value, so the names must stay in the order Operator declares them.
  return kNames[static_cast<size_t>(op)];
}

const char* consumer_name(Consumer c) {
  static constexpr const char* kNames[] = {
      "Rows",     "CountRows", "GroupAsMade", "ChainAggregate", "GroupHeld",
      "Distinct", "TopK",      "StopAtLimit", "ListedNodes",    "ProjectAsMade",
  };
  // Same rule as the operator names: the order follows Consumer's declaration.
  return kNames[static_cast<size_t>(c)];
}

const char* clause_name(ClauseKind kind) {
  static constexpr const char* kNames[] = {
      "MATCH",  "OPTIONAL MATCH", "WHERE",  "RETURN",
      "WITH",   "ORDER BY",       "SKIP",   "LIMIT",
      "UNWIND", "UNION",          "CREATE", "SET",
      "DELETE", "REMOVE",         "MERGE",  "OPTIONAL MATCH+WITH",
  };
  // The order must follow ClauseKind's enumerators.
  return kNames[static_cast<size_t>(kind)];
}

// The steps of one clause list (without the query after its UNION), one line each.
void append_steps(std::string& out, std::span<const ast::Clause> clauses, bool writing) {
  // Each step covers clauses [first, first + count), so the loop jumps past them; next_step must
  // report a count of at least one or this never ends.
  for (size_t i = 0; i < clauses.size();) {
    const Step s = next_step(clauses, i, writing);
    out += operator_name(s.op);
    if (s.op == Operator::Match) {
      out += '/';
      out += consumer_name(s.consumer);
    }
    out += ':';
    for (size_t k = s.first; k < s.first + s.count; ++k) {
      out += ' ';
      out += clause_name(clauses[k].kind());
    }
    bool reads = false;
    for (size_t k : {s.order_at, s.skip_at, s.limit_at}) {
      // Only clauses the step reads but does not run are listed; a SKIP inside the step's own span
      // is already among its clauses. A line then looks like "TopK: RETURN; reads ORDER BY SKIP
      // LIMIT (rule)".
      if (k == kNoClause || k < s.first + s.count) continue;
      out += reads ? " " : "; reads ";
      out += clause_name(clauses[k].kind());
      reads = true;
    }
    out += " (";
    out += plan_rule_name(s.rule);
    out += ")\n";
    i = s.first + s.count;
  }
}

}  // namespace

Step plain_step(std::span<const ast::Clause> clauses, size_t i) {
  Step s;
  s.op = clause_operator(clauses[i]);
  s.first = i;
  // A WHERE right after a MATCH goes with it, so the plain step covers two clauses; any other
  // clause stands alone.
  s.count = s.op == Operator::Match && i + 1 < clauses.size() &&
                    clauses[i + 1].kind() == ClauseKind::Where
                ? 2
                : 1;
  return s;
}

util::Result<size_t> skip_limit_count(const CypherExecutor& ex, const ast::Expression& e,
                                      const char* message) {
  // The count is evaluated against an empty row, so it cannot read any variable of the rows.
  ResultRow empty;
  MG_ASSIGN_OR_RETURN(Value v, ex.evaluate_expression(e, empty));
  // A non-integer such as 2.5, or a negative such as -1, gives `message`; an evaluation error is
  // passed on as it is.
  if (v.kind() != Value::Kind::Int64 || v.as_int64() < 0) return util::value_error(message);
  return static_cast<size_t>(v.as_int64());
}

std::optional<size_t> rows_kept(const CypherExecutor& ex, std::span<const ast::Clause> clauses,
                                const Step& step) {
  size_t skip = 0;
  if (step.skip_at != kNoClause) {
    util::Result<size_t> n =
        skip_limit_count(ex, clauses[step.skip_at].as<ast::clause::Skip>()->expression, "");
    if (!n.ok()) return std::nullopt;
    skip = *n;
  }
  util::Result<size_t> n =
      skip_limit_count(ex, clauses[step.limit_at].as<ast::clause::Limit>()->expression, "");
  // Guards the sum against wrapping: with SKIP 10 and LIMIT 5 the step keeps 15 rows, but a LIMIT
  // near the size_t maximum gives nothing.
  if (!n.ok() || *n > std::numeric_limits<size_t>::max() - skip) return std::nullopt;
  return skip + *n;
}

std::string physical_plan_text(const ast::CypherQuery& query) {
  std::string out;
  // Only the outermost query can run in the writing executor, which takes fewer rules.
  bool writing = query.has_top_level_mutation();
  for (const ast::CypherQuery* q = &query; q != nullptr;) {
    std::span<const ast::Clause> clauses = q->clauses;
    append_steps(out, clauses, writing);
    writing = false;  // a UNION's right-hand query runs read-only
    // A UNION is always the last clause of its query, and its query holds the rest of the chain;
    // the loop ends at a query without one.
    const auto* u = clauses.empty() ? nullptr : clauses.back().as<ast::clause::Union>();
    q = u != nullptr ? u->query.get() : nullptr;
  }
  return out;
}

}  // namespace mavel::cypher::executor
