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
#include "graph/cypher/executor/pattern_runner.h"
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
    util::SafeHashMap<RowKey, size_t> index;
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

namespace mavel::cypher::executor {
namespace {

// count(x) without DISTINCT, the only aggregate grouped while matches stream.
bool is_plain_count(const ast::Expression& e) {
  const auto* call = e.as<ast::expr::FunctionCall>();
  return call != nullptr && !call->distinct && call->args.size() == 1 &&
         ascii_iequals(call->name, "count");
}

bool counts_toward(const CypherExecutor& ex, const ast::Expression& arg, const ResultRow& row,
                   util::Status* error) {
  if (arg.kind() == ast::ExprKind::Star) return true;
  // A variable bound to a node (and not also to a value) always counts,
  // whatever its value would read: skip building that value.
  if (const auto* var = arg.as<ast::expr::Variable>()) {
    if (row.value(var->name) == nullptr && row.node(var->name) != nullptr) return true;
  }
  util::Result<Value> v = ex.evaluate_expression(arg, row);
  if (!v.ok()) {
    *error = std::move(v).error();
    return false;
  }
  if (!v->is_null()) return true;
  const auto* var = arg.as<ast::expr::Variable>();
  if (var == nullptr || row.value(var->name) != nullptr) return false;
  return row.node(var->name) != nullptr || row.edge(var->name) != nullptr ||
         row.path(var->name) != nullptr;
}

}  // namespace

bool is_streamable_grouping(std::span<const ast::ReturnItem> items) {
  bool key = false, agg = false;
  for (const ast::ReturnItem& it : items) {
    if (is_aggregate_expression(it.expression)) {
      if (!is_plain_count(it.expression)) return false;
      agg = true;
    } else {
      key = true;
    }
  }
  return key && agg;
}

util::Result<ResultSet> CypherExecutor::match_and_count_groups(
    const ast::MatchClause& clause, ResultSet rs, const ast::Predicate* filter,
    std::span<const ast::ReturnItem> items, bool distinct) const {
  const std::vector<Item> prepared = prepare_items(items);
  struct Group {
    std::vector<Value> key_values;
    std::vector<Carried> carried;
    std::vector<int64_t> counts;
  };
  std::vector<Group> groups;
  util::SafeHashMap<RowKey, size_t> index;
  size_t n_keys = 0, n_counts = 0;
  for (const Item& it : prepared) (it.aggregate ? n_counts : n_keys) += 1;

  PatternRunner runner(*this, clause.patterns[0]);
  std::string_view path_var;
  for (const ast::PathAssignment& a : clause.path_assignments) {
    if (!a.is_shortest_path && a.pattern_index == 0) path_var = a.variable;
  }
  // Keys that read only node variables (a node, or a property of one) stay
  // the same while those variables keep their nodes, as along the run of
  // matches of one node: such a run finds its group once.
  std::vector<const std::string*> key_nodes;
  bool memo = n_keys > 0;
  for (const Item& it : prepared) {
    if (it.aggregate) continue;
    const ast::Expression& e = it.item->expression;
    if (const auto* v = e.as<ast::expr::Variable>()) {
      key_nodes.push_back(&v->name);
    } else if (const auto* p = e.as<ast::expr::PropertyAccess>()) {
      key_nodes.push_back(&p->variable);
    } else {
      memo = false;
    }
  }
  std::vector<uint32_t> last_nodes(key_nodes.size()), now_nodes(key_nodes.size());
  size_t last_group = SIZE_MAX;
  // The nodes the key variables hold in `scratch`; false when one is not a
  // plain node binding.
  auto key_node_indices = [&](const ResultRow& r) {
    for (size_t j = 0; j < key_nodes.size(); ++j) {
      const uint32_t* n = r.node(*key_nodes[j]);
      if (n == nullptr || r.value(*key_nodes[j]) != nullptr) return false;
      now_nodes[j] = *n;
    }
    return true;
  };

  // Without a filter, with node-variable keys the pattern binds and counts of
  // `*` or of node variables (which always count), a match whose key nodes
  // equal the previous match's adds one to each count of that group without
  // being written into the row at all.
  bool counts_always = true;
  std::vector<std::string_view> count_nodes;
  for (const Item& it : prepared) {
    if (!it.aggregate) continue;
    const ast::Expression& arg = it.item->expression.as<ast::expr::FunctionCall>()->args[0];
    if (const auto* v = arg.as<ast::expr::Variable>()) {
      count_nodes.push_back(v->name);
    } else if (arg.kind() != ast::ExprKind::Star) {
      counts_always = false;
    }
  }
  // Positions in the match of the key variables, found at the first match;
  // empty when the shortcut does not apply to the input row at hand.
  std::vector<uint32_t> key_positions;
  auto shortcut_positions = [&](const ResultRow& input, const pattern_matching::MatchView& view) {
    key_positions.clear();
    if (!memo || !counts_always || filter != nullptr) return;
    auto bound_node = [&](std::string_view name) -> std::optional<uint32_t> {
      if (input.value(name) != nullptr) return std::nullopt;
      std::optional<uint32_t> pos = view.names().find(name);
      if (!pos || !view.is_node(*pos)) return std::nullopt;
      return pos;
    };
    for (std::string_view name : count_nodes) {
      if (!bound_node(name)) return;
    }
    std::vector<uint32_t> positions;
    for (const std::string* name : key_nodes) {
      std::optional<uint32_t> pos = bound_node(*name);
      if (!pos) return;
      positions.push_back(*pos);
    }
    key_positions = std::move(positions);
  };

  RowKey key;
  std::vector<Value> key_values(n_keys);
  util::Status error;
  for (const ResultRow& row : rs.rows) {
    ResultRow scratch = row;  // each match overwrites the same names
    bool first_match = true;
    MG_RETURN_IF_ERROR(runner.run(row, [&](const pattern_matching::MatchView& view) {
      if (first_match) {
        shortcut_positions(row, view);
        first_match = false;
      }
      if (!key_positions.empty() && last_group != SIZE_MAX) {
        bool same = true;
        for (size_t j = 0; j < key_positions.size() && same; ++j) {
          same = view.node(key_positions[j]) == last_nodes[j];
        }
        if (same) {
          for (int64_t& count : groups[last_group].counts) ++count;
          return true;
        }
      }
      runner.merge(scratch, view, path_var);
      if (filter != nullptr) {
        util::Result<bool> keep = evaluate_predicate(*filter, scratch);
        if (!keep.ok()) {
          error = std::move(keep).error();
          return false;
        }
        if (!*keep) return true;
      }
      const bool same_nodes = memo && key_node_indices(scratch);
      size_t group = SIZE_MAX;
      if (same_nodes && last_group != SIZE_MAX && now_nodes == last_nodes) group = last_group;
      if (group == SIZE_MAX) {
        key.parts.clear();
        size_t k = 0;
        for (const Item& it : prepared) {
          if (!it.aggregate) key.parts.push_back(key_part(*this, it, scratch, &key_values[k++]));
        }
        auto [pos, inserted] = index.try_emplace(key, groups.size());
        if (inserted) {
          Group g;
          g.key_values = key_values;
          g.carried.resize(n_keys);
          k = 0;
          for (const Item& it : prepared) {
            if (!it.aggregate) read_binding(scratch, it, g.carried[k++]);
          }
          g.counts.assign(n_counts, 0);
          groups.push_back(std::move(g));
        }
        group = pos->second;
        last_group = same_nodes ? group : SIZE_MAX;
        if (same_nodes) last_nodes = now_nodes;
      }
      Group& g = groups[group];
      size_t c = 0;
      for (const Item& it : prepared) {
        if (!it.aggregate) continue;
        const ast::Expression& arg = it.item->expression.as<ast::expr::FunctionCall>()->args[0];
        if (counts_toward(*this, arg, scratch, &error)) ++g.counts[c];
        if (!error.ok()) return false;
        ++c;
      }
      return true;
    }));
    MG_RETURN_IF_ERROR(error);
  }
  std::vector<ResultRow> out;
  out.reserve(groups.size());
  for (Group& g : groups) {
    ResultRow row;
    size_t k = 0, c = 0;
    for (const Item& it : prepared) {
      if (it.aggregate) {
        row.projected.insert_or_assign(it.column, Value::int64(g.counts[c++]));
      } else {
        row.projected.insert_or_assign(it.column, std::move(g.key_values[k]));
        apply_binding(it.column, g.carried[k], row);
        ++k;
      }
    }
    out.push_back(std::move(row));
  }
  std::vector<std::string> columns;
  for (const Item& it : prepared) columns.push_back(it.column);
  if (distinct) apply_distinct(columns, out);
  rs.rows = std::move(out);
  rs.columns = std::move(columns);
  return rs;
}

}  // namespace mavel::cypher::executor
