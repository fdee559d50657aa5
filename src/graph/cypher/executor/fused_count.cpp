// The planner's fused OPTIONAL MATCH + counting WITH: one output row per input row with the
// row's plain variables and the number of matches of the optional patterns. A single typed
// hop from a bound node is counted on that node's adjacency list, without the matcher.

#include <utility>
#include <vector>

#include "graph/cypher/executor/pattern_runner.h"

namespace mavel::cypher::executor {
namespace {

using pattern_matching::EdgeDirection;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;
using pattern_matching::Pattern;

// An anonymous node pattern never counts as bound, even when the row holds other nodes.
bool binds_node(const ResultRow& row, const NodePattern& n) {
  return n.variable && row.node(*n.variable) != nullptr;
}

// The count by walking the anchor's adjacency, or nullopt when the shape does not allow it.
std::optional<uint64_t> direct_count(const schema::DirGraph& graph, const Pattern& pattern,
                                     const ResultRow& row) {
  // Only the exact shape node, connection, node takes the adjacency walk. Anything else returns
  // nullopt and goes to the matcher.
  if (pattern.elements.size() != 3) return std::nullopt;
  const auto* a = std::get_if<NodePattern>(&pattern.elements[0]);
  const auto* e = std::get_if<EdgePattern>(&pattern.elements[1]);
  const auto* b = std::get_if<NodePattern>(&pattern.elements[2]);
  if (a == nullptr || e == nullptr || b == nullptr) return std::nullopt;
  if (a->properties || e->properties || b->properties || e->var_length) return std::nullopt;
  if (e->direction == EdgeDirection::Both) return std::nullopt;
  const bool a_bound = binds_node(row, *a), b_bound = binds_node(row, *b);
  // Exactly one end has to be bound. With both ends bound or neither, the adjacency of one node
  // does not settle the count, so the matcher counts instead.
  if (a_bound == b_bound) return std::nullopt;
  const uint32_t anchor = *row.node(a_bound ? *a->variable : *b->variable);
  const NodePattern& near = a_bound ? *a : *b;
  const NodePattern& far = a_bound ? *b : *a;
  // An anchor that is no longer live has no matches.
  if (!graph.is_live_node(anchor)) return 0;
  // The bound node still has to be of the type the pattern names at its end.
  if (near.node_type) {
    std::optional<interner::Symbol> near_type = interner::Symbol::find(*near.node_type);
    if (!near_type || !graph.is_live_node_of_type(anchor, *near_type)) return 0;
  }
  std::optional<interner::Symbol> type, far_type;
  if (e->connection_type) {
    type = interner::Symbol::find(*e->connection_type);
    // A type name that was never interned, or an empty one, cannot be on any connection, so the
    // count is zero.
    if (!type || e->connection_type->empty()) return 0;
  }
  if (far.node_type) {
    far_type = interner::Symbol::find(*far.node_type);
    if (!far_type || far.node_type->empty()) return 0;
  }
  // Walking out of the anchor when the arrow leaves it, into it otherwise.
  const bool outgoing = a_bound == (e->direction == EdgeDirection::Outgoing);
  uint64_t n = 0;
  // Each adjacency entry is one connection, so parallel connections of the wanted type each add
  // one.
  auto consider = [&](uint32_t other, const schema::EdgeData& data) {
    if (type && data.connection_type != *type) return;
    if (far_type && !graph.is_live_node_of_type(other, *far_type)) return;
    ++n;
  };
  if (outgoing) {
    for (auto adj : graph.out_edges(anchor)) consider(adj.other, adj.data);
  } else {
    for (auto adj : graph.in_edges(anchor)) consider(adj.other, adj.data);
  }
  return n;
}

}  // namespace

util::Result<uint64_t> CypherExecutor::count_pattern(const Pattern& pattern,
                                                     const ResultRow& row) const {
  // Rows for which holds_null_variable reports true count zero without any matching.
  if (holds_null_variable(row, pattern)) return 0;
  // When direct_count gives nullopt, PatternRunner enumerates the matches and its sink counts each
  // one.
  if (auto n = direct_count(graph, pattern, row)) return *n;
  PatternRunner runner(*this, pattern);
  uint64_t n = 0;
  MG_RETURN_IF_ERROR(runner.run(row, [&](const pattern_matching::MatchView&) {
    ++n;
    // Returning true keeps the matcher going until every match has been counted.
    return true;
  }));
  return n;
}

util::Result<ResultSet> CypherExecutor::execute_fused(
    const ast::clause::FusedOptionalMatchAggregate& clause, ResultSet rs) const {
  // An empty input is returned as it came; its columns are not replaced by the WITH's columns.
  if (rs.rows.empty()) return rs;
  struct Item {
    const ast::ReturnItem* item;
    std::string column;
    bool aggregate;
  };
  std::vector<Item> items;
  std::vector<std::string> columns;
  for (const ast::ReturnItem& it : clause.with_clause.items) {
    // An item's column is its alias, or else the text of its expression.
    items.push_back({&it, it.alias ? *it.alias : expression_to_string(it.expression),
                     is_aggregate_expression(it.expression)});
  }
  for (const Item& it : items) columns.push_back(it.column);
  std::vector<ResultRow> out;
  out.reserve(rs.rows.size());
  for (const ResultRow& row : rs.rows) {
    uint64_t total = 0;
    // The counts of several patterns are added, not multiplied. For example, patterns with 2 and 3
    // matches give 5.
    for (const Pattern& p : clause.match_clause.patterns) {
      MG_ASSIGN_OR_RETURN(uint64_t n, count_pattern(p, row));
      total += n;
    }
    ResultRow r;
    for (const Item& it : items) {
      if (it.aggregate) continue;
      MG_ASSIGN_OR_RETURN(Value v, evaluate_expression(it.item->expression, row));
      r.projected.insert_or_assign(it.column, std::move(v));
      // A bare variable keeps its node, connection or path binding, so later clauses can still use
      // it as that entity rather than only as its projected value.
      if (const auto* var = it.item->expression.as<ast::expr::Variable>()) {
        if (const uint32_t* n = row.node(var->name))
          r.node_bindings.insert_or_assign(var->name, *n);
        if (const EdgeBinding* e = row.edge(var->name)) {
          r.edge_bindings.insert_or_assign(var->name, *e);
        }
        if (const PathBinding* p = row.path(var->name)) {
          r.path_bindings.insert_or_assign(var->name, *p);
        }
      }
    }
    for (const Item& it : items) {
      // Every aggregate item receives the same summed total, whatever aggregate it names.
      if (it.aggregate) {
        r.projected.insert_or_assign(it.column, Value::int64(static_cast<int64_t>(total)));
      }
    }
    out.push_back(std::move(r));
  }
  rs.rows = std::move(out);
  rs.columns = std::move(columns);
  if (clause.with_clause.where_clause) {
    // The WITH's WHERE runs on the projected rows, after the counts are in place.
    return execute_where(*clause.with_clause.where_clause, std::move(rs));
  }
  return rs;
}

}  // namespace mavel::cypher::executor
