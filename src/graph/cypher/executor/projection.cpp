// RETURN and WITH: evaluate the items, group by the non-aggregate items when an item
// aggregates, and drop duplicate rows for DISTINCT.
//
// A plain node or relationship variable projected under a column name stays bound under
// that name (so WITH n AS m lets m be matched and read as a node), and grouping, DISTINCT and
// UNION tell two nodes apart by identity even when their titles are equal. A column computed
// from anything else is no longer a node or relationship under its name.

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/pattern_runner.h"
#include "graph/cypher/executor/row_keys.h"
#include "graph/cypher/executor/running_aggregate.h"
#include "util/check.h"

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

// A column that holds a plain value binds no node, connection or path.
void unbind(const std::string& column, ResultRow& out) {
  Carried none;
  none.kind = Carried::Kind::None;
  apply_binding(column, none, out);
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
    std::vector<Value> aggregated;
    for (Group& g : groups) {
      aggregated.clear();
      for (const Item& it : prepared) {
        if (!it.aggregate) continue;
        MG_ASSIGN_OR_RETURN(Value v, evaluate_aggregate_with_rows(it.item->expression, g.rows));
        aggregated.push_back(std::move(v));
      }
      // Items are written in their order: of two items under one column name the later stands.
      ResultRow row;
      size_t k = 0, a = 0;
      for (const Item& it : prepared) {
        if (it.aggregate) {
          row.projected.insert_or_assign(it.column, std::move(aggregated[a++]));
          unbind(it.column, row);
        } else {
          row.projected.insert_or_assign(it.column, std::move(g.key_values[k++]));
          carry_binding(*g.rows.front(), it, row);
        }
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

bool counts_toward(const CypherExecutor& ex, const ast::Expression& arg, const ResultRow& row,
                   util::Status* error) {
  if (arg.kind() == ast::ExprKind::Star) return true;
  // A name bound to a node, a connection or a path counts whatever its value reads (a
  // connection, a path and a node without a title read as Null, and a WITH that passes one on
  // projects that Null beside the binding): the rule of count over rows.
  if (const auto* var = arg.as<ast::expr::Variable>()) {
    if (row.node(var->name) != nullptr || row.edge(var->name) != nullptr ||
        row.path(var->name) != nullptr) {
      return true;
    }
  }
  util::Result<Value> v = ex.evaluate_expression(arg, row);
  if (!v.ok()) {
    *error = std::move(v).error();
    return false;
  }
  return !v->is_null();
}

// An aggregate item of a grouping that streams: its function, its argument and its place
// among the group's counts (a count) or running states (any other function).
struct StreamedAggregate {
  RunningFn fn;
  const ast::Expression* arg;
  size_t at;
};

// A group in the table of groups: its number and the hash of its key. The key parts of every
// group are kept flat beside the table, so a lookup makes no key and hashes it once.
struct GroupRef {
  size_t group;
  size_t hash;
};

// A key being looked up: its parts, its hash, and the key parts of the groups (as many each).
struct KeyProbe {
  std::span<const KeyPart> parts;
  size_t hash;
  const std::vector<KeyPart>* group_parts;
};

struct GroupRefHash {
  using is_transparent = void;
  size_t operator()(const GroupRef& g) const { return g.hash; }
  size_t operator()(const KeyProbe& p) const { return p.hash; }
};

struct GroupRefEq {
  using is_transparent = void;
  // Two groups never share a key.
  bool operator()(const GroupRef& a, const GroupRef& b) const { return a.group == b.group; }
  bool operator()(const KeyProbe& p, const GroupRef& g) const {
    const KeyPart* theirs = p.group_parts->data() + g.group * p.parts.size();
    for (size_t i = 0; i < p.parts.size(); ++i) {
      if (!key_parts_equal(p.parts[i], theirs[i])) return false;
    }
    return true;
  }
  bool operator()(const GroupRef& g, const KeyProbe& p) const { return (*this)(p, g); }
};

// Groups the matches of one pattern by the key items (none: one group) and aggregates them
// for the aggregate items (each a count, sum, avg, min or max of one argument without
// DISTINCT), as the matches come: no row is kept per match. Counts are kept in one flat
// array, the other aggregates' running states in another, n per group each.
//
// An aggregate whose argument fails to evaluate keeps the first error of its group and skips
// the group's later matches; the first error in group and item order ends the clause once
// every match is made, as the rows would have shown it after the MATCH.
//
// Two memos spare work along a run of matches that keep the key nodes:
// - keys that read only node variables (a node, or a property of one) stay the same while
//   those variables keep their nodes, so such a run finds its group once;
// - without a filter, with node-variable keys the pattern binds and counts of `*` or of node
//   variables (which always count), a match whose key nodes equal the previous match's adds
//   one to each count of that group without being written into the row at all.
class GroupCounter {
 public:
  GroupCounter(const CypherExecutor& ex, const ast::MatchClause& clause,
               std::span<const ast::ReturnItem> items, const ast::Predicate* filter)
      : ex_(ex),
        plan_(clause, filter),
        runner_(ex, clause.patterns[0], plan_, 0),
        filter_(filter),
        prepared_(prepare_items(items)) {
    for (const ast::PathAssignment& a : clause.path_assignments) {
      if (!a.is_shortest_path && a.pattern_index == 0) path_var_ = a.variable;
    }
    for (const Item& it : prepared_) {
      if (!it.aggregate) {
        ++n_keys_;
        continue;
      }
      const auto* call = it.item->expression.as<ast::expr::FunctionCall>();
      const RunningFn fn = *running_fn(call->name);
      aggs_.push_back({fn, &call->args[0], fn == RunningFn::Count ? n_counts_++ : n_running_++});
    }
    find_key_nodes();
    find_count_nodes();
    key_values_.resize(n_keys_);
  }

  // Counts the matches made from one input row.
  util::Status count_row(const ResultRow& row) {
    scratch_ = row;  // each match overwrites the same names
    bool first_match = true;
    MG_RETURN_IF_ERROR(runner_.run(row, [&](const pattern_matching::MatchView& view) {
      if (first_match) {
        shortcut_positions(row, view);
        first_match = false;
      }
      return add_match(view);
    }));
    return error_;  // set only when the matcher was stopped by it
  }

  // One row per group, in the order the groups were first met (one row without key items,
  // also for no match); with `order`, only the groups that can be among the rows it keeps.
  // The first error of an aggregate, in group and item order, where one failed.
  util::Result<ResultSet> finish(bool distinct,
                                 const std::optional<CypherExecutor::KeptOrder>& order) && {
    if (!failed_.empty()) {
      size_t first = SIZE_MAX;
      for (const auto& [slot, error] : failed_) first = std::min(first, slot);
      return failed_.at(first);
    }
    if (n_keys_ == 0 && n_groups_ == 0) add_group();
    const std::vector<uint8_t> reach =
        order && !distinct ? groups_in_reach(*order) : std::vector<uint8_t>{};
    std::vector<ResultRow> out;
    out.reserve(n_groups_);
    for (size_t g = 0; g < n_groups_; ++g) {
      if (reach.empty() || reach[g] != 0) out.push_back(group_row(g));
    }
    std::vector<std::string> columns;
    for (const Item& it : prepared_) columns.push_back(it.column);
    if (distinct) apply_distinct(columns, out);
    ResultSet rs;
    rs.rows = std::move(out);
    rs.columns = std::move(columns);
    return rs;
  }

 private:
  int64_t* group_counts(size_t group) { return counts_.data() + group * n_counts_; }

  // The item that stands for column `name` (of two under one name the later) and its place
  // among the key or the aggregate items; nothing when no item has that column.
  std::optional<std::pair<const Item*, size_t>> column_item(std::string_view name) const {
    std::optional<std::pair<const Item*, size_t>> found;
    size_t k = 0, c = 0;
    for (const Item& it : prepared_) {
      const size_t at = it.aggregate ? c++ : k++;
      if (it.column == name) found.emplace(&it, at);
    }
    return found;
  }

  // Whether values compare as a total order whatever the rows: Nulls with values of one kind
  // among text, booleans and integers.
  class OneKind {
   public:
    bool add(const Value& v) {
      const Value::Kind now = v.kind();
      if (now == Value::Kind::Null) return true;
      if (now != Value::Kind::String && now != Value::Kind::Boolean && now != Value::Kind::Int64) {
        return false;
      }
      if (kind_ && *kind_ != now) return false;
      kind_ = now;
      return true;
    }

   private:
    std::optional<Value::Kind> kind_;
  };

  // True when an ORDER BY item reads, on every group's row, values that compare as a total
  // order: a count or key column, or a property of a key column that binds a node in every
  // group. (Other aggregates may give NaN or values of several kinds.)
  bool key_item_ordered(const ast::Expression& e) const {
    OneKind one;
    if (const auto* v = e.as<ast::expr::Variable>()) {
      const auto column = column_item(v->name);
      if (!column) return false;
      if (column->first->aggregate) return aggs_[column->second].fn == RunningFn::Count;
      for (size_t at = column->second; at < keys_.size(); at += n_keys_) {
        if (!one.add(keys_[at])) return false;
      }
      return true;
    }
    const auto* p = e.as<ast::expr::PropertyAccess>();
    if (p == nullptr) return false;
    const auto column = column_item(p->variable);
    if (!column || column->first->aggregate) return false;
    for (size_t at = column->second; at < carried_.size(); at += n_keys_) {
      if (carried_[at].kind != Carried::Kind::Node || ex_.cancel.tick()) return false;
      const schema::NodeData* node = ex_.graph.node(carried_[at].node);
      if (node == nullptr) continue;
      if (!one.add(resolve_node_property(ex_.graph, *node, p->property))) return false;
    }
    return true;
  }

  // Which groups can be among the first `order.keep` rows (1 each), or empty for all of them.
  // Where the first ORDER BY key is a count column and every other key reads values that
  // compare as a total order, the order is one and the same for any subset of the groups: a
  // group whose count is worse than the keep-th best count has `keep` rows before it.
  std::vector<uint8_t> groups_in_reach(const CypherExecutor::KeptOrder& order) const {
    if (order.keep == 0 || order.keep >= n_groups_ || order.items.empty()) return {};
    const auto* v = order.items.front().expression.as<ast::expr::Variable>();
    const auto first = v == nullptr ? std::nullopt : column_item(v->name);
    if (!first || !first->first->aggregate) return {};
    const StreamedAggregate& agg = aggs_[first->second];
    if (agg.fn != RunningFn::Count) return {};
    const size_t first_count = agg.at;
    for (const ast::OrderItem& o : order.items.subspan(1)) {
      if (!key_item_ordered(o.expression)) return {};
    }
    const bool descending = !order.items.front().ascending;
    std::vector<int64_t> counts(n_groups_);
    for (size_t g = 0; g < n_groups_; ++g) counts[g] = counts_[g * n_counts_ + first_count];
    std::vector<int64_t> ranked = counts;
    const auto nth = ranked.begin() + static_cast<std::ptrdiff_t>(order.keep - 1);
    if (descending) {
      std::nth_element(ranked.begin(), nth, ranked.end(), std::greater<>());
    } else {
      std::nth_element(ranked.begin(), nth, ranked.end());
    }
    std::vector<uint8_t> reach(n_groups_);
    for (size_t g = 0; g < n_groups_; ++g) {
      reach[g] = descending ? counts[g] >= *nth : counts[g] <= *nth;
    }
    return reach;
  }

  void find_key_nodes() {
    memo_ = n_keys_ > 0;
    for (const Item& it : prepared_) {
      if (it.aggregate) continue;
      const ast::Expression& e = it.item->expression;
      if (const auto* v = e.as<ast::expr::Variable>()) {
        key_nodes_.push_back(&v->name);
      } else if (const auto* p = e.as<ast::expr::PropertyAccess>()) {
        key_nodes_.push_back(&p->variable);
      } else {
        memo_ = false;
      }
    }
    last_nodes_.resize(key_nodes_.size());
    now_nodes_.resize(key_nodes_.size());
  }

  void find_count_nodes() {
    for (const StreamedAggregate& agg : aggs_) {
      if (agg.fn != RunningFn::Count) {
        counts_always_ = false;
      } else if (const auto* v = agg.arg->as<ast::expr::Variable>()) {
        count_nodes_.push_back(v->name);
      } else if (agg.arg->kind() != ast::ExprKind::Star) {
        counts_always_ = false;
      }
    }
  }

  // The nodes the key variables hold in `r` into now_nodes_; false when one is not a plain
  // node binding.
  bool key_node_indices(const ResultRow& r) {
    for (size_t j = 0; j < key_nodes_.size(); ++j) {
      const uint32_t* n = r.node(*key_nodes_[j]);
      if (n == nullptr || r.value(*key_nodes_[j]) != nullptr) return false;
      now_nodes_[j] = *n;
    }
    return true;
  }

  // The position in the match of a name the match binds as a node (and the input row does
  // not hold as a value).
  static std::optional<uint32_t> bound_position(const ResultRow& input,
                                                const pattern_matching::MatchView& view,
                                                std::string_view name) {
    if (input.value(name) != nullptr) return std::nullopt;
    std::optional<uint32_t> pos = view.names().find(name);
    if (!pos || !view.is_node(*pos)) return std::nullopt;
    return pos;
  }

  // Positions in the match of the key variables, found at the first match of an input row;
  // empty when the second memo does not apply to that row.
  void shortcut_positions(const ResultRow& input, const pattern_matching::MatchView& view) {
    key_positions_.clear();
    if (!memo_ || !counts_always_ || filter_ != nullptr) return;
    for (std::string_view name : count_nodes_) {
      if (!bound_position(input, view, name)) return;
    }
    std::vector<uint32_t> positions;
    for (const std::string* name : key_nodes_) {
      std::optional<uint32_t> pos = bound_position(input, view, *name);
      if (!pos) return;
      positions.push_back(*pos);
    }
    key_positions_ = std::move(positions);
  }

  // True when the match keeps the previous match's key nodes (second memo): counted then.
  bool counted_as_last(const pattern_matching::MatchView& view) {
    if (key_positions_.empty() || last_group_ == SIZE_MAX) return false;
    for (size_t j = 0; j < key_positions_.size(); ++j) {
      if (view.node(key_positions_[j]) != last_nodes_[j]) return false;
    }
    int64_t* counts = group_counts(last_group_);
    for (size_t c = 0; c < n_counts_; ++c) ++counts[c];
    return true;
  }

  // The sink of the matcher: false stops it (error_ then holds why).
  bool add_match(const pattern_matching::MatchView& view) {
    if (counted_as_last(view)) return true;
    runner_.merge(scratch_, view, path_var_);
    if (!plan_.rest().empty()) {
      util::Result<bool> keep = plan_.rest().holds(ex_, scratch_);
      if (!keep.ok()) {
        error_ = std::move(keep).error();
        return false;
      }
      if (!*keep) return true;
    }
    const size_t group = group_of_scratch();
    for (size_t a = 0; a < aggs_.size(); ++a) {
      if (!accumulate(group, a)) return false;
    }
    return true;
  }

  // Adds the match merged into scratch_ to aggregate `a` of `group`; false when a request to
  // stop ends the query (error_ then holds it).
  bool accumulate(size_t group, size_t a) {
    const size_t slot = group * aggs_.size() + a;
    if (!failed_.empty() && failed_.contains(slot)) return true;
    const StreamedAggregate& agg = aggs_[a];
    util::Status error;
    if (agg.fn == RunningFn::Count) {
      if (counts_toward(ex_, *agg.arg, scratch_, &error)) ++group_counts(group)[agg.at];
    } else {
      util::Result<Value> v = ex_.evaluate_expression(*agg.arg, scratch_);
      if (v.ok()) {
        running_[group * n_running_ + agg.at].add(agg.fn, *v);
      } else {
        error = std::move(v).error();
      }
    }
    if (error.ok()) return true;
    if (ex_.cancel.cancelled()) {
      error_ = std::move(error);
      return false;
    }
    failed_.emplace(slot, error.error());
    return true;
  }

  // The group of the match merged into scratch_, made when it is new.
  size_t group_of_scratch() {
    const bool same_nodes = memo_ && key_node_indices(scratch_);
    if (same_nodes && last_group_ != SIZE_MAX && now_nodes_ == last_nodes_) return last_group_;
    const size_t group = keyed_group_of_scratch();
    last_group_ = same_nodes ? group : SIZE_MAX;
    if (same_nodes) last_nodes_ = now_nodes_;
    return group;
  }

  // The group of the key values of scratch_, made when it is new.
  size_t keyed_group_of_scratch() {
    if (n_keys_ == 0) {
      if (n_groups_ == 0) add_group();
      return 0;
    }
    key_.parts.clear();
    size_t k = 0;
    for (const Item& it : prepared_) {
      if (!it.aggregate) key_.parts.push_back(key_part(ex_, it, scratch_, &key_values_[k++]));
    }
    const size_t hash = absl::Hash<RowKey>{}(key_);
    auto found = index_.find(KeyProbe{key_.parts, hash, &group_parts_});
    if (found != index_.end()) return found->group;
    // The parts join the flat store first: the table hashes and compares through it.
    for (KeyPart& part : key_.parts) group_parts_.push_back(std::move(part));
    index_.insert(GroupRef{n_groups_, hash});
    add_group();
    return n_groups_ - 1;
  }

  // Appends a group keyed by key_values_ and the bindings of scratch_, its counts at zero.
  void add_group() {
    for (Value& v : key_values_) keys_.push_back(std::move(v));
    for (const Item& it : prepared_) {
      if (!it.aggregate) read_binding(scratch_, it, carried_.emplace_back());
    }
    counts_.resize(counts_.size() + n_counts_, 0);
    running_.resize(running_.size() + n_running_);
    ++n_groups_;
  }

  ResultRow group_row(size_t g) {
    ResultRow row = ResultRow::with_capacity(0, 0, prepared_.size());
    size_t k = g * n_keys_, a = 0;
    // A fresh row binds nothing until an item binds its column: until then no item unbinds.
    bool bound_any = false;
    for (const Item& it : prepared_) {
      if (it.aggregate) {
        const StreamedAggregate& agg = aggs_[a++];
        row.projected.insert_or_assign(it.column,
                                       agg.fn == RunningFn::Count
                                           ? Value::int64(counts_[g * n_counts_ + agg.at])
                                           : running_[g * n_running_ + agg.at].result(agg.fn));
        if (bound_any) unbind(it.column, row);
      } else {
        row.projected.insert_or_assign(it.column, std::move(keys_[k]));
        bound_any |= carried_[k].kind != Carried::Kind::None;
        if (bound_any) apply_binding(it.column, carried_[k], row);
        ++k;
      }
    }
    return row;
  }

  const CypherExecutor& ex_;
  const FilterPlan plan_;  // the filter's conditions tested while matching, and the rest
  PatternRunner runner_;
  const ast::Predicate* filter_;
  const std::vector<Item> prepared_;
  std::string_view path_var_;
  std::vector<StreamedAggregate> aggs_;  // the aggregate items in item order
  size_t n_keys_ = 0, n_counts_ = 0, n_running_ = 0;
  // The groups in the order they were met, n_keys_ key values and bindings, n_counts_ counts
  // and n_running_ running states each.
  size_t n_groups_ = 0;
  std::vector<Value> keys_;
  std::vector<Carried> carried_;
  std::vector<int64_t> counts_;
  std::vector<RunningAggregate> running_;
  // The first error of each aggregate of a group that failed, by group * aggregates + item.
  absl::flat_hash_map<size_t, util::Error> failed_;
  // The groups by key (made by keyed_group_of_scratch), their key parts n_keys_ each.
  util::SafeHashSet<GroupRef, GroupRefHash, GroupRefEq> index_;
  std::vector<KeyPart> group_parts_;
  // First memo: the key variables, their nodes at the last and at this match.
  bool memo_ = false;
  std::vector<const std::string*> key_nodes_;
  std::vector<uint32_t> last_nodes_, now_nodes_;
  size_t last_group_ = SIZE_MAX;
  // Second memo: the counted node variables and the key variables' match positions.
  bool counts_always_ = true;
  std::vector<std::string_view> count_nodes_;
  std::vector<uint32_t> key_positions_;
  // Per match: the merged row, its key and key values, and an error that stopped the matcher.
  ResultRow scratch_;
  RowKey key_;
  std::vector<Value> key_values_;
  util::Status error_;
};

}  // namespace

util::Result<ResultSet> CypherExecutor::match_and_count_groups(
    const ast::MatchClause& clause, ResultSet rs, const ast::Predicate* filter,
    std::span<const ast::ReturnItem> items, bool distinct, std::optional<KeptOrder> order) const {
  GroupCounter counter(*this, clause, items, filter);
  for (const ResultRow& row : rs.rows) MG_RETURN_IF_ERROR(counter.count_row(row));
  return std::move(counter).finish(distinct, order);
}

}  // namespace mavel::cypher::executor
