// The clause pipeline: a query starts from one empty row, and each clause takes the whole
// row set and hands on a new one. Zero rows stay zero rows: a clause after one that left
// nothing runs zero times. Also here: WITH, ORDER BY, SKIP, LIMIT, UNWIND, UNION and the
// conversion of the last row set into value rows.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/list_text.h"
#include "graph/cypher/executor/physical_plan.h"
#include "graph/cypher/executor/row_keys.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "util/first_k.h"
#include "util/merge_sort.h"
#include "util/safe_growth.h"

namespace mavel::cypher::executor {
namespace {

using ast::ClauseKind;

// Sorts the rows by the ORDER BY items, stably. With `keep`, only the first `keep` rows of
// that order are wanted (a LIMIT follows): where the keys allow it, those are picked with a
// bounded heap and the rest dropped unsorted.
util::Result<ResultSet> order_by(const CypherExecutor& ex, std::span<const ast::OrderItem> items,
                                 ResultSet rs, std::optional<size_t> keep) {
  const size_t n = rs.rows.size();
  const size_t k = items.size();
  std::vector<Value> keys(n * k);
  for (size_t r = 0; r < n; ++r) {
    for (size_t i = 0; i < k; ++i) {
      auto v = ex.evaluate_expression(items[i].expression, rs.rows[r]);
      if (v.ok()) keys[r * k + i] = std::move(v).value();
    }
  }
  const std::vector<uint32_t> order = ordered_positions(ex, items, keys, n, keep);
  if (ex.cancel.cancelled()) return util::cancelled_error();
  std::vector<ResultRow> sorted;
  sorted.reserve(order.size());
  for (uint32_t r : order) sorted.push_back(std::move(rs.rows[r]));
  rs.rows = std::move(sorted);
  return rs;
}

// Runs a step of the read executor; false when its operator declines (the rows are then
// unchanged).
util::Result<bool> run_step(const CypherExecutor& ex, std::span<const ast::Clause> clauses,
                            const Step& step, ResultSet& rs) {
  if (step.op == Operator::Match) return ex.run_match_step(clauses, step, rs);
  const ast::Clause& clause = clauses[step.first];
  if (step.op == Operator::TopK) {
    const std::optional<size_t> keep = rows_kept(ex, clauses, step);
    if (!keep) return false;
    std::span<const ast::ReturnItem> items;
    if (const auto* r = clause.as<ast::clause::Return>()) {
      items = r->ret.items;
    } else {
      items = clause.as<ast::clause::With>()->with.items;
    }
    const CypherExecutor::KeptOrder order{clauses[step.order_at].as<ast::clause::OrderBy>()->items,
                                          *keep};
    MG_ASSIGN_OR_RETURN(rs, ex.project_first_rows(items, order, std::move(rs)));
    return true;
  }
  if (step.op == Operator::Sort) {
    MG_ASSIGN_OR_RETURN(
        rs, order_by(ex, clause.as<ast::clause::OrderBy>()->items, std::move(rs),
                     step.limit_at != kNoClause ? rows_kept(ex, clauses, step) : std::nullopt));
    return true;
  }
  MG_ASSIGN_OR_RETURN(rs, ex.execute_single_clause(clause, std::move(rs)));
  return true;
}

util::Result<ResultSet> unwind(const CypherExecutor& ex, const ast::clause::Unwind& u,
                               ResultSet rs) {
  std::vector<ResultRow> out;
  out.reserve(rs.rows.size());
  // Each item copies its row: the copies are what can outgrow memory.
  io_operations::GrowthBudget budget(ex.memory_figure);
  for (ResultRow& row : rs.rows) {
    MG_ASSIGN_OR_RETURN(Value v, ex.evaluate_expression(u.expression, row));
    std::optional<std::vector<Value>> items = unwind_list_items(v);
    if (!items) {
      row.projected.insert_or_assign(u.alias, std::move(v));
      out.push_back(std::move(row));
      continue;
    }
    for (size_t i = 0; i < items->size(); ++i) {
      if (ex.cancel.tick()) return util::cancelled_error();
      ResultRow r = i + 1 == items->size() ? std::move(row) : row;
      r.projected.insert_or_assign(u.alias, std::move((*items)[i]));
      MG_RETURN_IF_ERROR(push_counted(out, std::move(r), budget));
    }
  }
  rs.rows = std::move(out);
  return rs;
}

// The right-hand side of a UNION chain, combined from the right: A UNION B UNION C is
// A UNION (B UNION C). Each step puts the left query's rows (unchanged) before the right-hand
// rows, which keep only their values and bindings under the right-hand column names, and
// drops duplicates unless ALL. The rows are kept last first, so putting rows in front costs
// only those rows, and rows already reduced to the same column names are not redone: a chain
// of UNION ALL takes time linear in its rows.
class UnionFold {
 public:
  explicit UnionFold(ResultSet last)
      : columns_(std::move(last.columns)), reversed_(std::move(last.rows)) {
    std::reverse(reversed_.begin(), reversed_.end());
  }

  // Puts `left` in front: the result of `left` UNION [ALL] (what the fold holds).
  void prepend(ResultSet left, bool all) {
    if (reduced_columns_ != columns_) reduced_ = 0;
    for (size_t i = reduced_; i < reversed_.size(); ++i) reduce(reversed_[i]);
    reduced_ = reversed_.size();
    reduced_columns_ = columns_;
    if (!left.columns.empty()) columns_ = std::move(left.columns);
    reversed_.insert(reversed_.end(), std::make_move_iterator(left.rows.rbegin()),
                     std::make_move_iterator(left.rows.rend()));
    if (!all) drop_duplicates();
  }

  ResultSet finish() && {
    std::reverse(reversed_.begin(), reversed_.end());
    return ResultSet{std::move(reversed_), std::move(columns_)};
  }

 private:
  // Keeps only the row's values and node and connection bindings under the column names. A
  // name that stands twice in the columns (RETURN 3 AS a, 4 AS a) is taken once: a second move
  // would leave the moved-from value behind.
  void reduce(ResultRow& r) const {
    ResultRow row;
    for (const std::string& c : columns_) {
      if (row.projected.contains(c)) continue;
      if (const uint32_t* n = r.node(c)) row.node_bindings.insert_or_assign(c, *n);
      if (const EdgeBinding* e = r.edge(c)) row.edge_bindings.insert_or_assign(c, *e);
      auto it = r.projected.find(c);
      if (it != r.projected.end()) row.projected.insert_or_assign(c, std::move(it->second));
    }
    r = std::move(row);
  }

  // Keeps the first row (in query order, so from the back) of each key.
  void drop_duplicates() {
    util::SafeHashSet<RowKey> seen;
    std::vector<bool> keep(reversed_.size(), false);
    for (size_t r = reversed_.size(); r-- > 0;) {
      RowKey key;
      for (const std::string& c : columns_) key.parts.push_back(column_key(reversed_[r], c));
      keep[r] = seen.insert(std::move(key)).second;
    }
    size_t w = 0, reduced = 0;
    for (size_t r = 0; r < reversed_.size(); ++r) {
      if (!keep[r]) continue;
      if (r < reduced_) ++reduced;
      if (w != r) reversed_[w] = std::move(reversed_[r]);
      ++w;
    }
    reversed_.resize(w);
    reduced_ = reduced;
  }

  std::vector<std::string> columns_;
  std::vector<ResultRow> reversed_;  // the rows, last first
  size_t reduced_ = 0;               // reversed_[0, reduced_) are reduced to reduced_columns_
  std::vector<std::string> reduced_columns_;
};

// The clauses of one query of a UNION chain without its trailing UNION, and that UNION.
std::pair<std::span<const ast::Clause>, const ast::clause::Union*> split_union(
    const ast::CypherQuery& query) {
  std::span<const ast::Clause> clauses = query.clauses;
  const auto* u = clauses.empty() ? nullptr : clauses.back().as<ast::clause::Union>();
  if (u == nullptr || u->query == nullptr) return {clauses, nullptr};
  return {clauses.first(clauses.size() - 1), u};
}

// A UNION's right-hand query may itself end in a UNION, and so on: the whole chain is run in
// one loop, each query in turn from the left, then combined from the right (A UNION B UNION
// C is A UNION (B UNION C)), so a chain of any length runs in constant stack.
util::Result<ResultSet> union_rows(const CypherExecutor& ex, const ast::clause::Union& u,
                                   ResultSet rs) {
  std::vector<const ast::clause::Union*> links{&u};
  std::vector<ResultSet> parts;
  while (true) {
    auto [clauses, next] = split_union(*links.back()->query);
    MG_ASSIGN_OR_RETURN(ResultSet part, ex.run_clause_list(clauses));
    parts.push_back(std::move(part));
    if (next == nullptr) break;
    links.push_back(next);
  }
  UnionFold fold(std::move(parts.back()));
  for (size_t i = parts.size() - 1; i-- > 0;) fold.prepend(std::move(parts[i]), links[i + 1]->all);
  fold.prepend(std::move(rs), u.all);
  return std::move(fold).finish();
}

}  // namespace

bool TotalOrderCheck::add(const Value& v) {
  constexpr int64_t kExact = int64_t{1} << 53;
  const Value::Kind k = v.kind();
  if (broken_ || k == Value::Kind::Null) return !broken_;
  if (k == Value::Kind::Float64) {
    if (std::isnan(v.as_float64())) broken_ = true;
    floats_ = true;
  } else if (k == Value::Kind::Int64 || k == Value::Kind::UniqueId) {
    ints_ = true;
    if (k == Value::Kind::Int64 && (v.as_int64() > kExact || v.as_int64() < -kExact)) {
      inexact_int_ = true;
    }
  } else if (k != Value::Kind::String && k != Value::Kind::Boolean && k != Value::Kind::DateTime) {
    broken_ = true;
  }
  if (!v.is_number()) {
    if (kind_ && *kind_ != k) broken_ = true;
    kind_ = k;
  }
  if (kind_ && (ints_ || floats_)) broken_ = true;
  if (ints_ && floats_ && inexact_int_) broken_ = true;
  return !broken_;
}

bool keys_totally_ordered(std::span<const Value> keys, size_t columns) {
  for (size_t i = 0; i < columns; ++i) {
    TotalOrderCheck check;
    for (size_t at = i; at < keys.size(); at += columns) {
      if (!check.add(keys[at])) return false;
    }
  }
  return true;
}

int compare_order_keys(std::span<const ast::OrderItem> items, const Value* a, const Value* b) {
  for (size_t i = 0; i < items.size(); ++i) {
    auto c = filtering_methods::compare_values(a[i], b[i]);
    if (c == std::partial_ordering::equivalent || c == std::partial_ordering::unordered) {
      continue;
    }
    const bool less = c == std::partial_ordering::less;
    return items[i].ascending == less ? -1 : 1;
  }
  return 0;
}

std::vector<uint32_t> ordered_positions(const CypherExecutor& ex,
                                        std::span<const ast::OrderItem> items,
                                        std::span<const Value> keys, size_t n,
                                        std::optional<size_t> keep) {
  const size_t k = items.size();
  auto before = [&](uint32_t a, uint32_t b) {
    // Once the query is cancelled every pair compares equal, so the sort runs out at once.
    if (ex.cancel.tick()) return false;
    return compare_order_keys(items, &keys[a * k], &keys[b * k]) < 0;
  };
  std::vector<uint32_t> order;
  if (keep && *keep < n / 2 && keys_totally_ordered(keys, k)) {
    note_plan("top-k");
    // Ties go by row position, which gives exactly the stable sort's first rows.
    auto first = [&](uint32_t a, uint32_t b) {
      if (before(a, b)) return true;
      return !before(b, a) && a < b;
    };
    order = util::first_k_positions(static_cast<uint32_t>(n), *keep, first);
  } else {
    note_plan("sort");
    order.resize(n);
    for (size_t r = 0; r < n; ++r) order[r] = static_cast<uint32_t>(r);
    util::stable_merge_sort(order, before);
  }
  return order;
}

namespace {

using pattern_matching::Pattern;

// The patterns of a MATCH joined into one chain where a pattern starts at the bare node the
// chain before it ends at, as in (a)-[:R]->(b), (b)-[:S]->(c): each match of the first is
// joined, in order, with the matches of the second from that node, in order, and those are the
// matches of (a)-[:R]->(b)-[:S]->(c) in the matcher's order, bound the same. Only where the
// chains share no name but as nodes and hold no variable-length edge (whose generated names
// read positions), without path assignments. Nothing when no pattern is joined.
std::optional<ast::MatchClause> chained_patterns(const ast::MatchClause& m) {
  using pattern_matching::EdgePattern;
  using pattern_matching::NodePattern;
  if (m.patterns.size() < 2 || !m.path_assignments.empty()) return std::nullopt;
  for (const Pattern& p : m.patterns) {
    if (p.elements.empty() || !std::holds_alternative<NodePattern>(p.elements.front())) {
      return std::nullopt;
    }
    for (const auto& el : p.elements) {
      const auto* e = std::get_if<EdgePattern>(&el);
      if (e != nullptr && e->var_length) return std::nullopt;
    }
  }
  // Whether `name` names a node, or a connection, of `p`.
  auto names = [](const Pattern& p, const std::string& name, bool node) {
    for (const auto& el : p.elements) {
      const auto* n = std::get_if<NodePattern>(&el);
      const auto* e = std::get_if<EdgePattern>(&el);
      const std::optional<std::string>& v = n != nullptr ? n->variable : e->variable;
      if ((n != nullptr) == node && v && *v == name) return true;
    }
    return false;
  };
  ast::MatchClause out;
  out.patterns.push_back(m.patterns.front());
  bool joined = false;
  for (size_t i = 1; i < m.patterns.size(); ++i) {
    const Pattern& next = m.patterns[i];
    Pattern& chain = out.patterns.back();
    const auto& last = std::get<NodePattern>(chain.elements.back());
    const auto& head = std::get<NodePattern>(next.elements.front());
    bool fits = next.elements.size() >= 3 && last.variable && head.variable &&
                *head.variable == *last.variable && !head.node_type && !head.properties;
    for (size_t k = 1; fits && k < next.elements.size(); ++k) {
      const bool node = k % 2 == 0;
      const std::optional<std::string>& v = node ? std::get<NodePattern>(next.elements[k]).variable
                                                 : std::get<EdgePattern>(next.elements[k]).variable;
      // A node name may name a node of the chain (the same node in both readings); any
      // other shared name is left to the join.
      if (v && (names(chain, *v, !node) || (!node && names(chain, *v, false)))) fits = false;
    }
    if (!fits) {
      out.patterns.push_back(next);
      continue;
    }
    chain.elements.insert(chain.elements.end(), next.elements.begin() + 1, next.elements.end());
    joined = true;
  }
  if (!joined) return std::nullopt;
  return out;
}

// A copy of the clauses with the MATCH patterns chained_patterns joins joined, or nothing when
// none is (or a clause cannot be copied).
std::optional<std::vector<ast::Clause>> with_chained_patterns(
    std::span<const ast::Clause> clauses) {
  if (row_path_only()) return std::nullopt;
  std::vector<std::optional<ast::MatchClause>> chained(clauses.size());
  bool any = false;
  for (size_t i = 0; i < clauses.size(); ++i) {
    if (const auto* m = clauses[i].as<ast::clause::Match>()) {
      chained[i] = chained_patterns(m->match);
      any |= chained[i].has_value();
    }
  }
  if (!any) return std::nullopt;
  std::vector<ast::Clause> out;
  out.reserve(clauses.size());
  for (size_t i = 0; i < clauses.size(); ++i) {
    if (chained[i]) {
      out.push_back(ast::Clause{ast::clause::Match{std::move(*chained[i])}});
      continue;
    }
    bool copied = false;
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_copy_constructible_v<T>) {
            out.push_back(ast::Clause{T(c)});
            copied = true;
          }
        },
        clauses[i].node);
    if (!copied) return std::nullopt;
  }
  return out;
}

}  // namespace

util::Result<ResultSet> CypherExecutor::run_clauses(const ast::CypherQuery& query) const {
  return run_clause_list(query.clauses);
}

util::Result<ResultSet> CypherExecutor::run_clause_list(
    std::span<const ast::Clause> clauses) const {
  // The copy is kept for the executor's life: caches keyed by the clauses' parts (in_sets)
  // must not meet their addresses reused.
  if (std::optional<std::vector<ast::Clause>> chained = with_chained_patterns(clauses)) {
    chained_clauses.push_back(std::make_unique<std::vector<ast::Clause>>(std::move(*chained)));
    clauses = *chained_clauses.back();
  }
  ResultSet rs;
  rs.rows.emplace_back();
  for (size_t i = 0; i < clauses.size();) {
    // A step that declines leaves the rows alone: the step at the same clause is chosen again
    // without its rule.
    uint32_t skipped = 0;
    while (true) {
      const Step step = next_step(clauses, i, false, skipped);
      MG_ASSIGN_OR_RETURN(bool ran, run_step(*this, clauses, step, rs));
      drop_exists_sets();
      if (ran) {
        i = step.first + step.count;
        break;
      }
      skipped |= uint32_t{1} << step.rule;
    }
    // Clauses that read an evaluation error as Null (ORDER BY keys, grouping keys) finish
    // early after a request to stop; the query ends here instead of answering.
    if (util::cancel_seen()) return util::cancelled_error();
  }
  return rs;
}

util::Result<CypherResult> CypherExecutor::execute(const ast::CypherQuery& query) const {
  MG_ASSIGN_OR_RETURN(ResultSet rs, run_clauses(query));
  return finalize_result(graph, std::move(rs));
}

bool CypherExecutor::filters_while_projecting(const ast::WithClause& with) {
  if (!with.where_clause || with.distinct) return false;
  for (const ast::ReturnItem& it : with.items) {
    if (is_aggregate_expression(it.expression)) return false;
  }
  std::vector<IndexableCondition> conditions;
  collect_indexable(*with.where_clause, conditions);
  return conditions.empty();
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
      if (!row_path_only() && !rs.rows.empty() && filters_while_projecting(w)) {
        note_plan("with_filter");
        return project_and_filter(w.items, *w.where_clause, std::move(rs));
      }
      MG_ASSIGN_OR_RETURN(rs, execute_return(w.items, w.distinct, std::move(rs)));
      if (w.where_clause) return execute_where(*w.where_clause, std::move(rs));
      return rs;
    }
    case ClauseKind::OrderBy:
      return order_by(*this, clause.as<ast::clause::OrderBy>()->items, std::move(rs), std::nullopt);
    case ClauseKind::Skip: {
      MG_ASSIGN_OR_RETURN(size_t n,
                          skip_limit_count(*this, clause.as<ast::clause::Skip>()->expression,
                                           "SKIP requires a non-negative integer"));
      const size_t drop = std::min(n, rs.rows.size());
      rs.rows.erase(rs.rows.begin(), rs.rows.begin() + static_cast<ptrdiff_t>(drop));
      return rs;
    }
    case ClauseKind::Limit: {
      MG_ASSIGN_OR_RETURN(size_t n,
                          skip_limit_count(*this, clause.as<ast::clause::Limit>()->expression,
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
    // A name that stands twice (RETURN 1 AS a, 2 AS a) holds the later item's value in every
    // position: only its last position may take the value, the others copy it.
    util::SafeHashMap<std::string_view, size_t> last;
    for (size_t i = 0; i < out.columns.size(); ++i) last.insert_or_assign(out.columns[i], i);
    const bool repeated = last.size() != out.columns.size();
    out.rows.reserve(rs.rows.size());
    for (ResultRow& row : rs.rows) {
      std::vector<Value> values;
      values.reserve(out.columns.size());
      for (size_t i = 0; i < out.columns.size(); ++i) {
        auto it = row.projected.find(out.columns[i]);
        if (it == row.projected.end()) {
          values.push_back(Value::null());
        } else if (repeated && last.at(out.columns[i]) != i) {
          values.push_back(it->second);
        } else {
          values.push_back(std::move(it->second));
        }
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
