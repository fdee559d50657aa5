// A Match step of the physical plan: a MATCH with the WHERE right after it (tested as matches
// are made) and what takes its matches. A RETURN or WITH of counts of every match alone counts
// them; running aggregates are grouped as the matches come, or over a chain of plain hops
// aggregated per node without making the matches (chain_aggregate.cpp); other groupings hold
// their values per group; a DISTINCT projection keeps only new rows; an ordered projection
// keeps only the rows read; a plain projection followed by LIMIT stops matching once the rows
// it keeps are made. The answers are those of running the clauses one after the other.

#include <optional>
#include <utility>
#include <vector>

#include "graph/cypher/executor/chain_conditions.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/physical_plan.h"
#include "graph/cypher/executor/strategy_report.h"

namespace mavel::cypher::executor {
namespace {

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

// Adds the names `e` reads to `names`; an aggregate's arguments are read as its own. False
// where they are not known.
bool item_names(const ast::Expression& e, const Params& params, std::vector<std::string>& names) {
  const auto* call = e.as<ast::expr::FunctionCall>();
  if (call == nullptr || !is_aggregate_expression(e)) return names_read(e, params, names);
  for (const ast::Expression& a : call->args) {
    if (!names_read(a, params, names)) return false;
  }
  return true;
}

// The names the WHERE of the WITH at clauses[at] and the clauses after the WITH (up to a
// UNION, whose query starts afresh) read from their rows, or nothing where they are not known
// (a later MATCH reads every name its patterns hold).
std::optional<std::vector<std::string>> names_read_after(std::span<const ast::Clause> clauses,
                                                         size_t at, const Params& params) {
  std::vector<std::string> names;
  const ast::WithClause& with = clauses[at].as<ast::clause::With>()->with;
  if (with.where_clause && !names_read(*with.where_clause, params, names)) return std::nullopt;
  auto projection = [&](std::span<const ast::ReturnItem> items) {
    for (const ast::ReturnItem& it : items) {
      if (!item_names(it.expression, params, names)) return false;
    }
    return true;
  };
  for (size_t k = at + 1; k < clauses.size(); ++k) {
    const ast::Clause& c = clauses[k];
    bool known = true;
    if (const auto* r = c.as<ast::clause::Return>()) {
      known = projection(r->ret.items);
    } else if (const auto* w = c.as<ast::clause::With>()) {
      known = projection(w->with.items) &&
              (!w->with.where_clause || names_read(*w->with.where_clause, params, names));
    } else if (const auto* wh = c.as<ast::clause::Where>()) {
      known = names_read(wh->predicate, params, names);
    } else if (const auto* o = c.as<ast::clause::OrderBy>()) {
      for (const ast::OrderItem& it : o->items)
        known = known && names_read(it.expression, params, names);
    } else if (const auto* u = c.as<ast::clause::Unwind>()) {
      known = names_read(u->expression, params, names);
    } else if (c.kind() == ast::ClauseKind::Union) {
      break;
    } else if (c.kind() != ast::ClauseKind::Skip && c.kind() != ast::ClauseKind::Limit) {
      known = false;
    }
    if (!known) return std::nullopt;
  }
  return names;
}

}  // namespace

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

util::Result<bool> CypherExecutor::run_match_step(std::span<const ast::Clause> clauses,
                                                  const Step& step, ResultSet& rs) const {
  const ast::MatchClause& match = clauses[step.first].as<ast::clause::Match>()->match;
  const auto* where =
      step.first + 1 < clauses.size() ? clauses[step.first + 1].as<ast::clause::Where>() : nullptr;
  const ast::Predicate* filter = where != nullptr ? &where->predicate : nullptr;
  // The RETURN or WITH a consumer takes in is the step's last clause.
  const size_t last = step.first + step.count - 1;
  const auto* order =
      step.order_at != kNoClause ? clauses[step.order_at].as<ast::clause::OrderBy>() : nullptr;
  const std::span<const ast::OrderItem> order_items =
      order != nullptr ? std::span<const ast::OrderItem>(order->items)
                       : std::span<const ast::OrderItem>();
  // The rows of the ORDER BY read, where the step reads a SKIP and LIMIT that do not fail.
  auto kept = [&]() -> std::optional<KeptOrder> {
    if (step.limit_at == kNoClause) return std::nullopt;
    const std::optional<size_t> keep = rows_kept(*this, clauses, step);
    if (!keep) return std::nullopt;
    KeptOrder k{order_items, *keep};
    if (step.skip_at != kNoClause) {
      // (rows_kept read it without an error)
      const util::Result<size_t> skip =
          skip_limit_count(*this, clauses[step.skip_at].as<ast::clause::Skip>()->expression, "");
      if (skip.ok()) k.skip = std::min(*skip, *keep);
    }
    return k;
  };
  std::optional<ResultSet> done;
  switch (step.consumer) {
    case Consumer::Rows:
    case Consumer::ListedNodes: {
      note_strategy("rows");
      MG_ASSIGN_OR_RETURN(rs, execute_match(match, std::move(rs), filter));
      return true;
    }
    case Consumer::StopAtLimit: {
      note_strategy("limit");
      const std::optional<size_t> keep = rows_kept(*this, clauses, step);
      MG_ASSIGN_OR_RETURN(rs, execute_match(match, std::move(rs), filter, keep.value_or(SIZE_MAX)));
      return true;
    }
    case Consumer::CountRows: {
      note_strategy("count");
      MG_ASSIGN_OR_RETURN(uint64_t n, match.patterns.size() > 1
                                          ? count_join_rows(match, rs, filter)
                                          : count_match_rows(match, rs, filter));
      done = counted_rows(projection_of(clauses[last]).items, n);
      break;
    }
    case Consumer::ChainAggregate: {
      const std::optional<KeptOrder> k = kept();
      MG_ASSIGN_OR_RETURN(
          done, aggregate_chain(match, rs, filter, projection_of(clauses[last]).items, order_items,
                                k ? k->keep : SIZE_MAX));
      if (!done) return false;
      note_strategy("chain");
      break;
    }
    case Consumer::GroupAsMade: {
      note_strategy("groups");
      const Projection proj = projection_of(clauses[last]);
      MG_ASSIGN_OR_RETURN(done, match_and_count_groups(match, std::move(rs), filter, proj.items,
                                                       proj.distinct, kept()));
      break;
    }
    case Consumer::GroupHeld: {
      const Projection proj = projection_of(clauses[last]);
      MG_ASSIGN_OR_RETURN(done,
                          match_and_group(match, rs, filter, proj.items, proj.distinct, kept()));
      if (!done) return false;
      break;
    }
    case Consumer::Distinct: {
      MG_ASSIGN_OR_RETURN(
          done, match_distinct_rows(match, rs, filter, projection_of(clauses[last]).items));
      if (!done) return false;
      rs = std::move(*done);
      return true;
    }
    case Consumer::ProjectAsMade: {
      const Projection proj = projection_of(clauses[last]);
      const bool with = clauses[last].kind() == ast::ClauseKind::With;
      std::optional<std::vector<std::string>> kept;
      if (with) kept = names_read_after(clauses, last, params);
      MG_ASSIGN_OR_RETURN(done, match_project_rows(match, rs, filter, proj.items, proj.where, with,
                                                   kept ? &*kept : nullptr));
      if (!done) return false;
      note_strategy("project");
      rs = std::move(*done);
      return true;
    }
    case Consumer::TopK: {
      const std::optional<KeptOrder> k = kept();
      if (!k) return false;
      MG_ASSIGN_OR_RETURN(
          done, match_first_rows(match, rs, filter, projection_of(clauses[last - 1]).items, *k));
      if (!done) return false;
      rs = std::move(*done);
      return true;
    }
  }
  // A grouping or count step ends with its projection: a WITH's WHERE is tested on its rows.
  rs = std::move(*done);
  if (const ast::Predicate* after = projection_of(clauses[last]).where) {
    MG_ASSIGN_OR_RETURN(rs, execute_where(*after, std::move(rs)));
  }
  return true;
}

}  // namespace mavel::cypher::executor
