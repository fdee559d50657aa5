// A MATCH together with the clauses right after it, run as the planner marked it
// (ast::MatchShortcut): a WHERE is tested as matches are made; a following RETURN or WITH of
// counts of every match alone counts the matches; one of count, sum, avg, min and max (by keys
// or without) over a chain of plain hops is aggregated per node without making the matches
// where chain_aggregate.cpp takes it, else grouped as the matches come; a plain projection
// followed by LIMIT stops matching once the rows it keeps are made. The answers are those of
// running the clauses one after the other.

#include <optional>
#include <utility>
#include <vector>

#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/running_aggregate.h"
#include "graph/cypher/executor/strategy_report.h"

namespace mavel::cypher::executor {
namespace {

using ast::MatchShortcut;

// The items of a RETURN or WITH, its DISTINCT flag and the WITH's WHERE.
struct Projection {
  std::span<const ast::ReturnItem> items;
  bool distinct = false;
  const ast::Predicate* where = nullptr;
};

Projection projection_of(const ast::Clause& clause) {
  if (const auto* r = clause.as<ast::clause::Return>()) return {r->ret.items, r->ret.distinct};
  const ast::WithClause& w = clause.as<ast::clause::With>()->with;
  return {w.items, w.distinct, w.where_clause ? &*w.where_clause : nullptr};
}

// The count(*) answer as the one row a RETURN or WITH of `items` gives.
ResultSet counted_rows(std::span<const ast::ReturnItem> items, uint64_t n) {
  ResultSet counted;
  ResultRow row;
  for (const ast::ReturnItem& item : items) {
    std::string column = item.alias ? *item.alias : expression_to_string(item.expression);
    row.projected.insert_or_assign(column, Value::int64(static_cast<int64_t>(n)));
    counted.columns.push_back(std::move(column));
  }
  counted.rows.push_back(std::move(row));
  return counted;
}

// A SKIP or LIMIT count as the clause itself reads it, or nothing when it would fail (the
// clause then reports that when it runs).
std::optional<uint64_t> literal_count(const CypherExecutor& ex, const ast::Expression& e) {
  ResultRow empty;
  util::Result<Value> v = ex.evaluate_expression(e, empty);
  if (!v.ok() || v->kind() != Value::Kind::Int64 || v->as_int64() < 0) return std::nullopt;
  return static_cast<uint64_t>(v->as_int64());
}

// How many rows of the MATCH before the projection at clauses[next] can matter when the
// planner marked it StopAtLimit: SKIP + LIMIT, or all of them (SIZE_MAX) when a count would
// fail or overflow.
size_t rows_wanted(const CypherExecutor& ex, std::span<const ast::Clause> clauses, size_t next) {
  size_t at = next + 1;
  uint64_t skip = 0;
  if (const auto* s = clauses[at].as<ast::clause::Skip>()) {
    std::optional<uint64_t> n = literal_count(ex, s->expression);
    if (!n) return SIZE_MAX;
    skip = *n;
    ++at;
  }
  std::optional<uint64_t> n = literal_count(ex, clauses[at].as<ast::clause::Limit>()->expression);
  if (!n || *n > SIZE_MAX - 1 - skip) return SIZE_MAX;
  return static_cast<size_t>(skip + *n);
}

// The ORDER BY right after the projection at clauses[next] and the rows read after it, when a
// SKIP and LIMIT of literals or parameters follow it and the projection has no WHERE.
std::optional<CypherExecutor::KeptOrder> kept_order(const CypherExecutor& ex,
                                                    std::span<const ast::Clause> clauses,
                                                    size_t next, const Projection& proj) {
  if (proj.where != nullptr || next + 2 >= clauses.size()) return std::nullopt;
  const auto* order = clauses[next + 1].as<ast::clause::OrderBy>();
  if (order == nullptr) return std::nullopt;
  auto fixed = [](const ast::Expression& e) {
    return e.kind() == ast::ExprKind::Literal || e.kind() == ast::ExprKind::Parameter;
  };
  size_t at = next + 2;
  uint64_t skip = 0;
  if (const auto* s = clauses[at].as<ast::clause::Skip>()) {
    if (!fixed(s->expression)) return std::nullopt;
    std::optional<uint64_t> n = literal_count(ex, s->expression);
    if (!n || ++at >= clauses.size()) return std::nullopt;
    skip = *n;
  }
  const auto* limit = clauses[at].as<ast::clause::Limit>();
  if (limit == nullptr || !fixed(limit->expression)) return std::nullopt;
  std::optional<uint64_t> n = literal_count(ex, limit->expression);
  if (!n || *n > SIZE_MAX - skip) return std::nullopt;
  return CypherExecutor::KeptOrder{order->items, static_cast<size_t>(skip + *n)};
}

// True when every item is count(*) or a count without DISTINCT of a name the pattern binds:
// each such count is the number of matches.
bool counts_every_match(std::span<const ast::ReturnItem> items, const ast::MatchClause& m) {
  for (const ast::ReturnItem& item : items) {
    const auto* call = item.expression.as<ast::expr::FunctionCall>();
    if (call == nullptr || call->distinct || call->args.size() != 1 ||
        running_fn(call->name) != RunningFn::Count) {
      return false;
    }
    if (call->args[0].kind() == ast::ExprKind::Star) continue;
    const auto* v = call->args[0].as<ast::expr::Variable>();
    if (v == nullptr) return false;
    bool named = false;
    for (const pattern_matching::PatternElement& el : m.patterns[0].elements) {
      std::visit([&](const auto& e) { named |= e.variable && *e.variable == v->name; }, el);
    }
    if (!named) return false;
  }
  return !items.empty();
}

}  // namespace

util::Result<size_t> CypherExecutor::run_match_clauses(std::span<const ast::Clause> clauses,
                                                       size_t i, ResultSet& rs) const {
  const ast::clause::Match& clause = *clauses[i].as<ast::clause::Match>();
  const ast::MatchClause& match = clause.match;
  const auto* where = i + 1 < clauses.size() ? clauses[i + 1].as<ast::clause::Where>() : nullptr;
  const ast::Predicate* filter = where != nullptr ? &where->predicate : nullptr;
  const size_t next = i + (where != nullptr ? 2 : 1);
  if (row_path_only()) {
    note_strategy("rows");
    MG_ASSIGN_OR_RETURN(rs, execute_match(match, std::move(rs), filter));
    return next - i;
  }
  switch (clause.shortcut) {
    case MatchShortcut::CountRows: {
      note_strategy("count");
      const Projection proj = projection_of(clauses[next]);
      MG_ASSIGN_OR_RETURN(uint64_t n, count_match_rows(match, rs, filter));
      rs = counted_rows(proj.items, n);
      if (proj.where != nullptr) {
        MG_ASSIGN_OR_RETURN(rs, execute_where(*proj.where, std::move(rs)));
      }
      return next + 1 - i;
    }
    case MatchShortcut::AggregateChain:
    case MatchShortcut::CountGroups: {
      const Projection proj = projection_of(clauses[next]);
      std::optional<ResultSet> done;
      if (clause.shortcut == MatchShortcut::AggregateChain) {
        const auto* order =
            next + 1 < clauses.size() ? clauses[next + 1].as<ast::clause::OrderBy>() : nullptr;
        const std::optional<KeptOrder> kept = kept_order(*this, clauses, next, proj);
        MG_ASSIGN_OR_RETURN(
            done, aggregate_chain(match, rs, filter, proj.items,
                                  order != nullptr ? std::span<const ast::OrderItem>(order->items)
                                                   : std::span<const ast::OrderItem>(),
                                  kept ? kept->keep : SIZE_MAX));
      }
      if (done) {
        note_strategy("chain");
        rs = std::move(*done);
      } else if (clause.shortcut == MatchShortcut::AggregateChain &&
                 counts_every_match(proj.items, match)) {
        note_strategy("count");
        MG_ASSIGN_OR_RETURN(uint64_t n, count_match_rows(match, rs, filter));
        rs = counted_rows(proj.items, n);
      } else {
        note_strategy("groups");
        MG_ASSIGN_OR_RETURN(
            rs, match_and_count_groups(match, std::move(rs), filter, proj.items, proj.distinct,
                                       kept_order(*this, clauses, next, proj)));
      }
      if (proj.where != nullptr) {
        MG_ASSIGN_OR_RETURN(rs, execute_where(*proj.where, std::move(rs)));
      }
      return next + 1 - i;
    }
    case MatchShortcut::StopAtLimit: {
      note_strategy("limit");
      MG_ASSIGN_OR_RETURN(
          rs, execute_match(match, std::move(rs), filter, rows_wanted(*this, clauses, next)));
      return next - i;
    }
    case MatchShortcut::None:
      break;
  }
  note_strategy("rows");
  MG_ASSIGN_OR_RETURN(rs, execute_match(match, std::move(rs), filter));
  return next - i;
}

}  // namespace mavel::cypher::executor
