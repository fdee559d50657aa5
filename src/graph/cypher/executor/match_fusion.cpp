// A MATCH together with the clauses right after it, when taking them together lets rows go
// unmade: a WHERE is tested as matches are made; a following RETURN or WITH of count(*) alone
// counts the matches, and one of keys with count() only groups them as they come; a plain
// projection followed by LIMIT stops matching once the rows it keeps are made. The answers
// are those of running the clauses one after the other.

#include <optional>
#include <utility>
#include <vector>

#include "graph/cypher/executor/executor.h"

namespace mavel::cypher::executor {
namespace {

// The items of a RETURN or WITH when every one is count(*), else nullptr.
const std::vector<ast::ReturnItem>* count_star_items(const ast::Clause& clause) {
  const std::vector<ast::ReturnItem>* items = nullptr;
  if (const auto* r = clause.as<ast::clause::Return>()) items = &r->ret.items;
  if (const auto* w = clause.as<ast::clause::With>()) items = &w->with.items;
  if (items == nullptr || items->empty()) return nullptr;
  for (const ast::ReturnItem& item : *items) {
    const auto* call = item.expression.as<ast::expr::FunctionCall>();
    if (call == nullptr || !ascii_iequals(call->name, "count") || call->args.size() != 1 ||
        call->args[0].kind() != ast::ExprKind::Star) {
      return nullptr;
    }
  }
  return items;
}

bool countable_match(const ast::MatchClause& m) {
  return m.patterns.size() == 1 &&
         (m.path_assignments.empty() || !m.path_assignments.front().is_shortest_path);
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

// How many rows of the MATCH before clauses[next] can matter: with a plain RETURN or WITH
// (no aggregate, no DISTINCT, no WITH ... WHERE), then an optional SKIP and a LIMIT, only the
// first SKIP + LIMIT rows; otherwise all of them (SIZE_MAX).
size_t rows_wanted(const CypherExecutor& ex, std::span<const ast::Clause> clauses, size_t next) {
  if (next + 1 >= clauses.size()) return SIZE_MAX;
  std::span<const ast::ReturnItem> items;
  if (const auto* ret = clauses[next].as<ast::clause::Return>()) {
    if (ret->ret.distinct) return SIZE_MAX;
    items = ret->ret.items;
  } else if (const auto* with = clauses[next].as<ast::clause::With>()) {
    if (with->with.distinct || with->with.where_clause) return SIZE_MAX;
    items = with->with.items;
  } else {
    return SIZE_MAX;
  }
  for (const ast::ReturnItem& item : items) {
    if (is_aggregate_expression(item.expression)) return SIZE_MAX;
  }
  size_t at = next + 1;
  uint64_t skip = 0;
  if (const auto* s = clauses[at].as<ast::clause::Skip>()) {
    std::optional<uint64_t> n = literal_count(ex, s->expression);
    if (!n || at + 1 >= clauses.size()) return SIZE_MAX;
    skip = *n;
    ++at;
  }
  const auto* limit = clauses[at].as<ast::clause::Limit>();
  if (limit == nullptr) return SIZE_MAX;
  std::optional<uint64_t> n = literal_count(ex, limit->expression);
  if (!n || *n > SIZE_MAX - 1 - skip) return SIZE_MAX;
  return static_cast<size_t>(skip + *n);
}

}  // namespace

util::Result<size_t> CypherExecutor::run_match_clauses(std::span<const ast::Clause> clauses,
                                                       size_t i, ResultSet& rs) const {
  const ast::MatchClause& match = clauses[i].as<ast::clause::Match>()->match;
  const auto* where = i + 1 < clauses.size() ? clauses[i + 1].as<ast::clause::Where>() : nullptr;
  const ast::Predicate* filter = where != nullptr ? &where->predicate : nullptr;
  const size_t next = i + (where != nullptr ? 2 : 1);
  if (next < clauses.size() && countable_match(match)) {
    const ast::Clause& proj = clauses[next];
    const auto* with = proj.as<ast::clause::With>();
    const ast::Predicate* with_where =
        with != nullptr && with->with.where_clause ? &*with->with.where_clause : nullptr;
    if (const std::vector<ast::ReturnItem>* counts = count_star_items(proj)) {
      std::optional<uint64_t> n = count_two_hop_chain(match, rs, filter);
      if (!n) {
        MG_ASSIGN_OR_RETURN(n, count_match_rows(match, rs, filter));
      }
      rs = counted_rows(*counts, *n);
      if (with_where != nullptr) {
        MG_ASSIGN_OR_RETURN(rs, execute_where(*with_where, std::move(rs)));
      }
      return next + 1 - i;
    }
    std::span<const ast::ReturnItem> items;
    bool distinct = false;
    if (const auto* ret = proj.as<ast::clause::Return>()) {
      items = ret->ret.items, distinct = ret->ret.distinct;
    } else if (with != nullptr) {
      items = with->with.items, distinct = with->with.distinct;
    }
    if (!items.empty() && is_streamable_grouping(items)) {
      MG_ASSIGN_OR_RETURN(rs,
                          match_and_count_groups(match, std::move(rs), filter, items, distinct));
      if (with_where != nullptr) {
        MG_ASSIGN_OR_RETURN(rs, execute_where(*with_where, std::move(rs)));
      }
      return next + 1 - i;
    }
  }
  MG_ASSIGN_OR_RETURN(
      rs, execute_match(match, std::move(rs), filter, rows_wanted(*this, clauses, next)));
  return next - i;
}

}  // namespace mavel::cypher::executor
