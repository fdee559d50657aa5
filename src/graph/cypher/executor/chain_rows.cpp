// The chain aggregation's groups made into result rows: their key values read, the groups a
// bounded ORDER BY can keep, the total-order test of the keys, and the rows.

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "graph/cypher/executor/chain_aggregator.h"
#include "graph/cypher/executor/comparison.h"
#include "util/work_count.h"

namespace mavel::cypher::executor::chain {

// Reads the key values of group g where they were left for later.
void ChainAggregator::fill_keys(size_t g) {
  if (keys_pending_[g] == 0) return;
  for (size_t k = 0; k < keys_.size(); ++k) {
    // An error of a key counts as Null, as in the rows' grouping.
    util::Result<Value> v = read_node(keys_[k].read, key_at_, group_nodes_[g]);
    group_keys_[g * keys_.size() + k] = v.ok() ? std::move(v).value() : Value::null();
  }
  keys_pending_[g] = 0;
}

// Where the ORDER BY after the projection leads with a count and hands on only its first
// `keep` rows: the groups that can be among them (ties with the last one kept). Empty when
// all are kept, or when a later ORDER BY item could make leaving groups out reorder the rest:
// every later item must be a count, a key column whose values order totally, or an item read
// without fail from the rows of the groups kept (a property of a key node, a key column by
// its expression) whose values over those groups order totally.
std::vector<uint8_t> ChainAggregator::groups_in_reach() {
  const size_t n = group_count();
  if (keep_ == 0 || keep_ >= n || order_.empty()) return {};
  auto count_at = [&](const ast::Expression& e) -> std::optional<size_t> {
    const auto* v = e.as<ast::expr::Variable>();
    for (size_t a = 0; v != nullptr && a < aggs_.size(); ++a) {
      if (aggs_[a].column == v->name && aggs_[a].fn == RunningFn::Count) return a;
    }
    return std::nullopt;
  };
  const std::optional<size_t> lead = count_at(order_.front().expression);
  if (!lead) return {};
  std::vector<const ast::Expression*> later;  // items read from the rows, checked below
  for (const ast::OrderItem& o : order_.subspan(1)) {
    if (count_at(o.expression)) continue;
    const auto* v = o.expression.as<ast::expr::Variable>();
    bool key = false;
    for (const KeyPlan& k : keys_) key |= v != nullptr && !k.node && k.column == v->name;
    if (key && keys_totally_ordered()) continue;
    // Any other item: its values over the groups kept, read from their rows.
    later.push_back(&o.expression);
  }
  std::vector<uint64_t> counts(n);
  for (size_t g = 0; g < n; ++g) counts[g] = group_accs_[g * aggs_.size() + *lead].count;
  std::vector<uint64_t> ranked = counts;
  const auto nth = ranked.begin() + static_cast<std::ptrdiff_t>(keep_ - 1);
  const bool descending = !order_.front().ascending;
  if (descending) {
    std::nth_element(ranked.begin(), nth, ranked.end(), std::greater<>());
  } else {
    std::nth_element(ranked.begin(), nth, ranked.end());
  }
  std::vector<uint8_t> reach(n);
  for (size_t g = 0; g < n; ++g) reach[g] = descending ? counts[g] >= *nth : counts[g] <= *nth;
  for (const ast::Expression* e : later) {
    std::vector<Value> values;
    for (size_t g = 0; g < n; ++g) {
      if (reach[g] == 0) continue;
      fill_keys(g);
      util::Result<Value> v = ex_.evaluate_expression(*e, row_of(g));
      if (!v.ok()) return {};
      values.push_back(std::move(v).value());
    }
    if (!totally_ordered(values)) return {};
  }
  return reach;
}

// True when the values compare as a total order: Nulls with values of one kind among texts,
// booleans and integers.
bool ChainAggregator::totally_ordered(std::span<const Value> values, size_t stride) {
  std::optional<Value::Kind> kind;
  for (size_t at = 0; at < values.size(); at += stride) {
    const Value::Kind now = values[at].kind();
    if (now == Value::Kind::Null) continue;
    if (now != Value::Kind::String && now != Value::Kind::Boolean && now != Value::Kind::Int64) {
      return false;
    }
    if (kind && *kind != now) return false;
    kind = now;
  }
  return true;
}

// The output row of group g.
ResultRow ChainAggregator::row_of(size_t g) const {
  ResultRow row;
  for (size_t k = 0; k < keys_.size(); ++k) {
    row.projected.insert_or_assign(keys_[k].column, group_keys_[g * keys_.size() + k]);
    if (keys_[k].node) row.node_bindings.insert_or_assign(keys_[k].column, group_nodes_[g]);
  }
  for (size_t a = 0; a < aggs_.size(); ++a) {
    row.projected.insert_or_assign(aggs_[a].column,
                                   group_accs_[g * aggs_.size() + a].result(aggs_[a].fn));
  }
  return row;
}

// An error where a group's count cannot be given as an Int64.
util::Status ChainAggregator::check_counts() const {
  for (size_t g = 0; g < group_count(); ++g) {
    for (size_t a = 0; a < aggs_.size(); ++a) {
      if (!group_accs_[g * aggs_.size() + a].fits(aggs_[a].fn)) {
        return count_overflow_error(aggs_[a].text);
      }
    }
  }
  return util::Status::Ok();
}

ResultSet ChainAggregator::rows() {
  ResultSet rs;
  rs.columns = columns_;
  const std::vector<uint8_t> reach = groups_in_reach();
  rs.rows.reserve(reach.empty() ? group_count() : keep_);
  for (size_t g = 0; g < group_count(); ++g) {
    if (!reach.empty() && reach[g] == 0) continue;
    fill_keys(g);
    rs.rows.push_back(row_of(g));
  }
  return rs;
}

}  // namespace mavel::cypher::executor::chain
