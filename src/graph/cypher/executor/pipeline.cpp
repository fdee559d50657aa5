// The clause pipeline: a query starts from one empty row, and each clause takes the whole
// row set and hands on a new one. Zero rows stay zero rows: a clause after one that left
// nothing runs zero times. Also here: WITH, ORDER BY, SKIP, LIMIT, UNWIND, UNION and the
// conversion of the last row set into value rows.

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/list_text.h"
#include "graph/cypher/executor/row_keys.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "util/merge_sort.h"

namespace mavel::cypher::executor {
namespace {

using ast::ClauseKind;

util::Result<ResultSet> order_by(const CypherExecutor& ex, std::span<const ast::OrderItem> items,
                                 ResultSet rs) {
  const size_t n = rs.rows.size();
  const size_t k = items.size();
  std::vector<Value> keys(n * k);
  for (size_t r = 0; r < n; ++r) {
    for (size_t i = 0; i < k; ++i) {
      auto v = ex.evaluate_expression(items[i].expression, rs.rows[r]);
      if (v.ok()) keys[r * k + i] = std::move(v).value();
    }
  }
  std::vector<uint32_t> order(n);
  for (size_t r = 0; r < n; ++r) order[r] = static_cast<uint32_t>(r);
  util::stable_merge_sort(order, [&](uint32_t a, uint32_t b) {
    for (size_t i = 0; i < k; ++i) {
      auto c = filtering_methods::compare_values(keys[a * k + i], keys[b * k + i]);
      if (c == std::partial_ordering::equivalent || c == std::partial_ordering::unordered) {
        continue;
      }
      const bool less = c == std::partial_ordering::less;
      return items[i].ascending ? less : !less;
    }
    return false;
  });
  std::vector<ResultRow> sorted;
  sorted.reserve(n);
  for (uint32_t r : order) sorted.push_back(std::move(rs.rows[r]));
  rs.rows = std::move(sorted);
  return rs;
}

util::Result<size_t> count_argument(const CypherExecutor& ex, const ast::Expression& e,
                                    const char* message) {
  ResultRow empty;
  MG_ASSIGN_OR_RETURN(Value v, ex.evaluate_expression(e, empty));
  if (v.kind() != Value::Kind::Int64 || v.as_int64() < 0) return util::value_error(message);
  return static_cast<size_t>(v.as_int64());
}

util::Result<ResultSet> unwind(const CypherExecutor& ex, const ast::clause::Unwind& u,
                               ResultSet rs) {
  std::vector<ResultRow> out;
  out.reserve(rs.rows.size());
  for (ResultRow& row : rs.rows) {
    MG_ASSIGN_OR_RETURN(Value v, ex.evaluate_expression(u.expression, row));
    std::optional<std::vector<Value>> items = unwind_list_items(v);
    if (!items) {
      row.projected.insert_or_assign(u.alias, std::move(v));
      out.push_back(std::move(row));
      continue;
    }
    for (size_t i = 0; i < items->size(); ++i) {
      ResultRow r = i + 1 == items->size() ? std::move(row) : row;
      r.projected.insert_or_assign(u.alias, std::move((*items)[i]));
      out.push_back(std::move(r));
    }
  }
  rs.rows = std::move(out);
  return rs;
}

util::Result<ResultSet> union_rows(const CypherExecutor& ex, const ast::clause::Union& u,
                                   ResultSet rs) {
  MG_ASSIGN_OR_RETURN(ResultSet right, ex.run_clauses(*u.query));
  if (rs.columns.empty()) rs.columns = right.columns;
  for (ResultRow& r : right.rows) {
    ResultRow row;
    for (const std::string& c : right.columns) {
      if (const uint32_t* n = r.node(c)) row.node_bindings.insert_or_assign(c, *n);
      if (const EdgeBinding* e = r.edge(c)) row.edge_bindings.insert_or_assign(c, *e);
      auto it = r.projected.find(c);
      if (it != r.projected.end()) row.projected.insert_or_assign(c, std::move(it->second));
    }
    rs.rows.push_back(std::move(row));
  }
  if (u.all) return rs;
  util::SafeHashSet<RowKey> seen;
  size_t w = 0;
  for (size_t r = 0; r < rs.rows.size(); ++r) {
    RowKey key;
    for (const std::string& c : rs.columns) key.parts.push_back(column_key(rs.rows[r], c));
    if (!seen.insert(std::move(key)).second) continue;
    if (w != r) rs.rows[w] = std::move(rs.rows[r]);
    ++w;
  }
  rs.rows.resize(w);
  return rs;
}

}  // namespace

util::Result<ResultSet> CypherExecutor::run_clauses(const ast::CypherQuery& query) const {
  ResultSet rs;
  rs.rows.emplace_back();
  const std::vector<ast::Clause>& clauses = query.clauses;
  for (size_t i = 0; i < clauses.size();) {
    if (clauses[i].kind() == ClauseKind::Match) {
      MG_ASSIGN_OR_RETURN(size_t used, run_match_clauses(clauses, i, rs));
      i += used;
      continue;
    }
    MG_ASSIGN_OR_RETURN(rs, execute_single_clause(clauses[i], std::move(rs)));
    ++i;
  }
  return rs;
}

util::Result<CypherResult> CypherExecutor::execute(const ast::CypherQuery& query) const {
  MG_ASSIGN_OR_RETURN(ResultSet rs, run_clauses(query));
  return finalize_result(graph, std::move(rs));
}

util::Result<ResultSet> CypherExecutor::execute_single_clause(const ast::Clause& clause,
                                                              ResultSet rs) const {
  switch (clause.kind()) {
    case ClauseKind::Match:
      return execute_match(clause.as<ast::clause::Match>()->match, std::move(rs));
    case ClauseKind::OptionalMatch:
      return execute_optional_match(clause.as<ast::clause::OptionalMatch>()->match, std::move(rs));
    case ClauseKind::Where:
      return execute_where(clause.as<ast::clause::Where>()->predicate, std::move(rs));
    case ClauseKind::Return: {
      const ast::ReturnClause& r = clause.as<ast::clause::Return>()->ret;
      return execute_return(r.items, r.distinct, std::move(rs));
    }
    case ClauseKind::With: {
      const ast::WithClause& w = clause.as<ast::clause::With>()->with;
      MG_ASSIGN_OR_RETURN(rs, execute_return(w.items, w.distinct, std::move(rs)));
      if (w.where_clause) return execute_where(*w.where_clause, std::move(rs));
      return rs;
    }
    case ClauseKind::OrderBy:
      return order_by(*this, clause.as<ast::clause::OrderBy>()->items, std::move(rs));
    case ClauseKind::Skip: {
      MG_ASSIGN_OR_RETURN(size_t n,
                          count_argument(*this, clause.as<ast::clause::Skip>()->expression,
                                         "SKIP requires a non-negative integer"));
      const size_t drop = std::min(n, rs.rows.size());
      rs.rows.erase(rs.rows.begin(), rs.rows.begin() + static_cast<ptrdiff_t>(drop));
      return rs;
    }
    case ClauseKind::Limit: {
      MG_ASSIGN_OR_RETURN(size_t n,
                          count_argument(*this, clause.as<ast::clause::Limit>()->expression,
                                         "LIMIT requires a non-negative integer"));
      if (n < rs.rows.size()) rs.rows.resize(n);
      return rs;
    }
    case ClauseKind::Unwind:
      return unwind(*this, *clause.as<ast::clause::Unwind>(), std::move(rs));
    case ClauseKind::Union:
      return union_rows(*this, *clause.as<ast::clause::Union>(), std::move(rs));
    case ClauseKind::FusedOptionalMatchAggregate:
      return execute_fused(*clause.as<ast::clause::FusedOptionalMatchAggregate>(), std::move(rs));
    case ClauseKind::Create:
    case ClauseKind::Set:
    case ClauseKind::Delete:
    case ClauseKind::Remove:
    case ClauseKind::Merge:
      return util::value_error(kReadOnlyMutation);
  }
  return util::value_error(kReadOnlyMutation);
}

CypherResult CypherExecutor::finalize_result(const schema::DirGraph& graph, ResultSet rs) {
  CypherResult out;
  if (!rs.columns.empty()) {
    out.columns = std::move(rs.columns);
    out.rows.reserve(rs.rows.size());
    for (ResultRow& row : rs.rows) {
      std::vector<Value> values;
      values.reserve(out.columns.size());
      for (const std::string& c : out.columns) {
        auto it = row.projected.find(c);
        values.push_back(it == row.projected.end() ? Value::null() : std::move(it->second));
      }
      out.rows.push_back(std::move(values));
    }
    return out;
  }
  if (rs.rows.empty()) return out;
  const ResultRow& first = rs.rows.front();
  for (const auto& [name, idx] : first.node_bindings) out.columns.push_back(name);
  for (const auto& [name, e] : first.edge_bindings) out.columns.push_back(name);
  for (const auto& [name, v] : first.projected) out.columns.push_back(name);
  std::sort(out.columns.begin(), out.columns.end());
  for (const ResultRow& row : rs.rows) {
    std::vector<Value> values;
    values.reserve(out.columns.size());
    for (const std::string& c : out.columns) {
      if (const Value* v = row.value(c)) {
        values.push_back(*v);
      } else if (const uint32_t* n = row.node(c)) {
        const schema::NodeData* node = graph.node(*n);
        values.push_back(node == nullptr ? Value::null() : node->title);
      } else {
        values.push_back(Value::null());
      }
    }
    out.rows.push_back(std::move(values));
  }
  return out;
}

}  // namespace mavel::cypher::executor
