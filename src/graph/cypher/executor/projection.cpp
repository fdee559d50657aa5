// RETURN and WITH: evaluate the items, group by the non-aggregate items when an item
// aggregates, and drop duplicate rows for DISTINCT.
//
// A plain node or relationship variable projected under a column name stays bound under
// that name (so WITH n AS m lets m be matched and read as a node), and grouping, DISTINCT and
// UNION tell two nodes apart by identity even when their titles are equal. A column computed
// from anything else is no longer a node or relationship under its name.

#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/row_keys.h"

namespace mavel::cypher::executor {
namespace {

struct Item {
  const ast::ReturnItem* item;
  std::string column;
  bool aggregate;
  const std::string* variable;  // the name when the expression is a plain variable
};

std::vector<Item> prepare_items(std::span<const ast::ReturnItem> items) {
  std::vector<Item> out;
  out.reserve(items.size());
  for (const ast::ReturnItem& it : items) {
    const auto* v = it.expression.as<ast::expr::Variable>();
    out.push_back({&it, it.alias ? *it.alias : expression_to_string(it.expression),
                   is_aggregate_expression(it.expression), v == nullptr ? nullptr : &v->name});
  }
  return out;
}

// What a column is bound to after projection: the node, relationship or path of a plain
// variable item, read from the input row before it changes; nothing for any other item.
struct Carried {
  enum class Kind : uint8_t { None, Node, Edge, Path } kind = Kind::None;
  uint32_t node = 0;
  EdgeBinding edge;
  PathBinding path;
};

void read_binding(const ResultRow& from, const Item& item, Carried& out) {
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
void apply_binding(const std::string& column, Carried& c, ResultRow& out) {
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

void carry_binding(const ResultRow& from, const Item& item, ResultRow& out) {
  Carried c;
  read_binding(from, item, c);
  apply_binding(item.column, c, out);
}

void apply_distinct(const std::vector<std::string>& columns, std::vector<ResultRow>& rows) {
  absl::flat_hash_set<RowKey> seen;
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

// The grouping key part of a key item for one row; evaluation errors count as Null.
KeyPart key_part(const CypherExecutor& ex, const Item& item, const ResultRow& row, Value* value) {
  auto v = ex.evaluate_expression(item.item->expression, row);
  *value = v.ok() ? std::move(v).value() : Value::null();
  if (item.variable != nullptr) {
    if (const uint32_t* n = row.node(*item.variable)) return KeyPart::of_node(*n);
    if (const EdgeBinding* e = row.edge(*item.variable)) return KeyPart::of_edge(e->edge_index);
  }
  return KeyPart::of_value(*value);
}

}  // namespace

util::Result<ResultSet> CypherExecutor::execute_return(std::span<const ast::ReturnItem> items,
                                                       bool distinct, ResultSet rs) const {
  const std::vector<Item> prepared = prepare_items(items);
  std::vector<std::string> columns;
  columns.reserve(prepared.size());
  size_t aggregates = 0;
  for (const Item& it : prepared) {
    columns.push_back(it.column);
    if (it.aggregate) ++aggregates;
  }
  std::vector<ResultRow> out;

  if (aggregates == 0) {
    out.reserve(rs.rows.size());
    // Every item reads the input row as it was; the row itself then becomes the output row.
    std::vector<Value> values(prepared.size());
    std::vector<Carried> carried(prepared.size());
    for (ResultRow& row : rs.rows) {
      for (size_t i = 0; i < prepared.size(); ++i) {
        MG_ASSIGN_OR_RETURN(values[i], evaluate_expression(prepared[i].item->expression, row));
        read_binding(row, prepared[i], carried[i]);
      }
      for (size_t i = 0; i < prepared.size(); ++i) {
        row.projected.insert_or_assign(prepared[i].column, std::move(values[i]));
        apply_binding(prepared[i].column, carried[i], row);
      }
      out.push_back(std::move(row));
    }
  } else if (aggregates == prepared.size()) {
    std::vector<const ResultRow*> all;
    all.reserve(rs.rows.size());
    for (const ResultRow& row : rs.rows) all.push_back(&row);
    ResultRow row;
    for (const Item& it : prepared) {
      MG_ASSIGN_OR_RETURN(Value v, evaluate_aggregate_with_rows(it.item->expression, all));
      row.projected.insert_or_assign(it.column, std::move(v));
    }
    out.push_back(std::move(row));
    distinct = false;
  } else {
    struct Group {
      std::vector<Value> key_values;
      std::vector<const ResultRow*> rows;
    };
    std::vector<Group> groups;
    absl::flat_hash_map<RowKey, size_t> index;
    for (const ResultRow& row : rs.rows) {
      RowKey key;
      std::vector<Value> key_values;
      for (const Item& it : prepared) {
        if (it.aggregate) continue;
        Value v;
        key.parts.push_back(key_part(*this, it, row, &v));
        key_values.push_back(std::move(v));
      }
      auto [pos, inserted] = index.try_emplace(std::move(key), groups.size());
      if (inserted) groups.push_back({std::move(key_values), {}});
      groups[pos->second].rows.push_back(&row);
    }
    out.reserve(groups.size());
    for (Group& g : groups) {
      ResultRow row;
      size_t k = 0;
      for (const Item& it : prepared) {
        if (it.aggregate) continue;
        row.projected.insert_or_assign(it.column, std::move(g.key_values[k++]));
        carry_binding(*g.rows.front(), it, row);
      }
      for (const Item& it : prepared) {
        if (!it.aggregate) continue;
        MG_ASSIGN_OR_RETURN(Value v, evaluate_aggregate_with_rows(it.item->expression, g.rows));
        row.projected.insert_or_assign(it.column, std::move(v));
      }
      out.push_back(std::move(row));
    }
  }
  if (distinct) apply_distinct(columns, out);
  rs.rows = std::move(out);
  rs.columns = std::move(columns);
  return rs;
}

}  // namespace mavel::cypher::executor
