// The items of a RETURN or WITH as the projections and groupings read them: their columns,
// the node, connection or path a plain variable item carries to its column, and the per-row
// helpers that the row projection and the streamed grouping share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/row_keys.h"

namespace mavel::cypher::executor {

struct Item {
  const ast::ReturnItem* item;
  std::string column;
  bool aggregate;
  const std::string* variable;  // the name when the expression is a plain variable
};

inline std::vector<Item> prepare_items(std::span<const ast::ReturnItem> items) {
  std::vector<Item> out;
  out.reserve(items.size());
  for (const ast::ReturnItem& it : items) {
    const auto* v = it.expression.as<ast::expr::Variable>();
    out.push_back({&it, it.alias ? *it.alias : expression_to_string(it.expression),
                   is_aggregate_expression(it.expression), v == nullptr ? nullptr : &v->name});
  }
  return out;
}

// The items of a projection without aggregates after a MATCH of one pattern (not a
// shortestPath), prepared: nothing for any other query.
inline std::optional<std::vector<Item>> plain_items_of_one_pattern(
    const ast::MatchClause& clause, std::span<const ast::ReturnItem> items) {
  if (clause.patterns.size() != 1 ||
      (!clause.path_assignments.empty() && clause.path_assignments.front().is_shortest_path)) {
    return std::nullopt;
  }
  std::vector<Item> prepared = prepare_items(items);
  for (const Item& it : prepared) {
    if (it.aggregate) return std::nullopt;
  }
  return prepared;
}

inline std::vector<std::string> item_columns(const std::vector<Item>& prepared) {
  std::vector<std::string> columns;
  columns.reserve(prepared.size());
  for (const Item& it : prepared) columns.push_back(it.column);
  return columns;
}

// The path variable of a MATCH's first pattern, or empty.
inline std::string_view first_path_variable(const ast::MatchClause& clause) {
  for (const ast::PathAssignment& a : clause.path_assignments) {
    if (a.pattern_index == 0) return a.variable;
  }
  return {};
}

// What a column is bound to after projection: the node, relationship or path of a plain
// variable item, read from the input row before it changes; nothing for any other item.
struct Carried {
  enum class Kind : uint8_t { None, Node, Edge, Path } kind = Kind::None;
  uint32_t node = 0;
  EdgeBinding edge;
  PathBinding path;
};

inline void read_binding(const ResultRow& from, const Item& item, Carried& out) {
  out.kind = Carried::Kind::None;
  if (item.variable == nullptr) return;
  if (const uint32_t* n = from.node(*item.variable)) {
    out.kind = Carried::Kind::Node;
    out.node = *n;
  } else if (const EdgeBinding* e = from.edge(*item.variable)) {
    out.kind = Carried::Kind::Edge;
    out.edge = *e;
  } else if (const PathBinding* p = from.path(*item.variable)) {
    out.kind = Carried::Kind::Path;
    out.path = *p;
  }
}

// Binds (or unbinds) `column` in `out` as read by read_binding.
inline void apply_binding(const std::string& column, Carried& c, ResultRow& out) {
  switch (c.kind) {
    case Carried::Kind::Node:
      out.node_bindings.insert_or_assign(column, c.node);
      return;
    case Carried::Kind::Edge:
      out.edge_bindings.insert_or_assign(column, std::move(c.edge));
      return;
    case Carried::Kind::Path:
      out.path_bindings.insert_or_assign(column, std::move(c.path));
      return;
    case Carried::Kind::None:
      break;
  }
  out.node_bindings.erase(column);
  out.edge_bindings.erase(column);
  out.path_bindings.erase(column);
}

// The projection of plain items into one row: every item reads the input row as it was
// (read), then the row takes the items' values and bindings (write).
struct RowProjector {
  const std::vector<Item>& prepared;
  std::vector<Value> values;
  std::vector<Carried> carried;
  explicit RowProjector(const std::vector<Item>& items)
      : prepared(items), values(items.size()), carried(items.size()) {}
  util::Status read(const CypherExecutor& ex, const ResultRow& row) {
    for (size_t i = 0; i < prepared.size(); ++i) {
      MG_ASSIGN_OR_RETURN(values[i], ex.evaluate_expression(prepared[i].item->expression, row));
      read_binding(row, prepared[i], carried[i]);
    }
    return util::Status::Ok();
  }
  void write(ResultRow& row) {
    row.projected.reserve(row.projected.size() + prepared.size());  // one block, not several
    for (size_t i = 0; i < prepared.size(); ++i) {
      row.projected.insert_or_assign(prepared[i].column, std::move(values[i]));
      apply_binding(prepared[i].column, carried[i], row);
    }
  }
};

// A column that holds a plain value binds no node, connection or path.
inline void unbind(const std::string& column, ResultRow& out) {
  Carried none;
  none.kind = Carried::Kind::None;
  apply_binding(column, none, out);
}

inline void carry_binding(const ResultRow& from, const Item& item, ResultRow& out) {
  Carried c;
  read_binding(from, item, c);
  apply_binding(item.column, c, out);
}

inline void apply_distinct(const std::vector<std::string>& columns, std::vector<ResultRow>& rows) {
  util::SafeHashSet<RowKey> seen;
  size_t w = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    RowKey key;
    key.parts.reserve(columns.size());
    for (const std::string& c : columns) key.parts.push_back(column_key(rows[r], c));
    if (!seen.insert(std::move(key)).second) continue;
    if (w != r) rows[w] = std::move(rows[r]);
    ++w;
  }
  rows.resize(w);
}

// The ORDER BY keys of `row`; an evaluation error reads as Null.
inline void order_keys(const CypherExecutor& ex, std::span<const ast::OrderItem> order,
                       const ResultRow& row, Value* out) {
  for (size_t i = 0; i < order.size(); ++i) {
    auto v = ex.evaluate_expression(order[i].expression, row);
    out[i] = v.ok() ? std::move(v).value() : Value::null();
  }
}

// The grouping key part of a key item for one row; evaluation errors count as Null.
inline KeyPart key_part(const CypherExecutor& ex, const Item& item, const ResultRow& row,
                        Value* value) {
  auto v = ex.evaluate_expression(item.item->expression, row);
  *value = v.ok() ? std::move(v).value() : Value::null();
  if (item.variable != nullptr) {
    if (const uint32_t* n = row.node(*item.variable)) return KeyPart::of_node(*n);
    if (const EdgeBinding* e = row.edge(*item.variable)) return KeyPart::of_edge(e->edge_index);
  }
  return KeyPart::of_value(*value);
}

}  // namespace mavel::cypher::executor
