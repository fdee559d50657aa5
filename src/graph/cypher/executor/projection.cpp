// RETURN and WITH: evaluate the items, group by the non-aggregate items when an item
// aggregates, and drop duplicate rows for DISTINCT.
//
// A plain node or relationship variable projected under a column name stays bound under
// that name (so WITH n AS m lets m be matched and read as a node), and grouping, DISTINCT and
// UNION tell two nodes apart by identity even when their titles are equal. A column computed
// from anything else is no longer a node or relationship under its name.

#include <algorithm>
#include <bit>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "graph/cypher/executor/chain_conditions.h"
#include "graph/cypher/executor/column_top_k.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/list_text.h"
#include "graph/cypher/executor/pattern_runner.h"
#include "graph/cypher/executor/row_keys.h"
#include "graph/cypher/executor/running_aggregate.h"
#include "graph/cypher/executor/slot_condition.h"
#include "graph/cypher/executor/slot_read.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/pattern_matching/compiled.h"
#include "util/check.h"
#include "util/text_scan.h"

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

// The items of a projection without aggregates after a MATCH of one pattern (not a
// shortestPath), prepared: nothing for any other query.
std::optional<std::vector<Item>> plain_items_of_one_pattern(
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

std::vector<std::string> item_columns(const std::vector<Item>& prepared) {
  std::vector<std::string> columns;
  columns.reserve(prepared.size());
  for (const Item& it : prepared) columns.push_back(it.column);
  return columns;
}

// The path variable of a MATCH's first pattern, or empty.
std::string_view first_path_variable(const ast::MatchClause& clause) {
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

// The ORDER BY keys of `row`; an evaluation error reads as Null.
void order_keys(const CypherExecutor& ex, std::span<const ast::OrderItem> order,
                const ResultRow& row, Value* out) {
  for (size_t i = 0; i < order.size(); ++i) {
    auto v = ex.evaluate_expression(order[i].expression, row);
    out[i] = v.ok() ? std::move(v).value() : Value::null();
  }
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
    RowProjector projector(prepared);
    for (ResultRow& row : rs.rows) {
      MG_RETURN_IF_ERROR(projector.read(*this, row));
      projector.write(row);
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

// How a grouping that streams keeps an aggregate per group: a count, a running state (sum,
// avg, min, max; min and max of DISTINCT values too), or held values: the distinct keys
// counted by count(DISTINCT x), the items of collect(x), the numbers of std(x) and of sum and
// avg of DISTINCT numbers.
enum class AggState : uint8_t { Count, Running, CountDistinct, Collect, Numbers };

// An aggregate item of a grouping that streams: its function, its argument and its place
// among the group's counts, running states or held states.
struct StreamedAggregate {
  AggState state;
  RunningFn fn;          // Running
  NumbersFn numbers_fn;  // Numbers
  bool distinct;
  const ast::Expression* arg;
  size_t at;
};

// The way a grouping that streams keeps the aggregate `expression`, or nothing where it
// cannot (not one call of a known aggregate function with one argument).
std::optional<StreamedAggregate> streamed_aggregate(const ast::Expression& expression) {
  const auto* call = expression.as<ast::expr::FunctionCall>();
  if (call == nullptr || call->args.size() != 1) return std::nullopt;
  StreamedAggregate agg{AggState::Running, RunningFn::Count, NumbersFn::Sum,
                        call->distinct,    &call->args[0],   0};
  const bool star = call->args[0].kind() == ast::ExprKind::Star;
  if (text_scan::ascii_iequals(call->name, "collect")) {
    agg.state = AggState::Collect;
  } else if (text_scan::ascii_iequals(call->name, "std")) {
    agg.state = AggState::Numbers;
    agg.numbers_fn = NumbersFn::Std;
  } else if (std::optional<RunningFn> fn = running_fn(call->name)) {
    agg.fn = *fn;
    if (*fn == RunningFn::Count) {
      agg.state = call->distinct && !star ? AggState::CountDistinct : AggState::Count;
    } else if (call->distinct && (*fn == RunningFn::Sum || *fn == RunningFn::Avg)) {
      agg.state = AggState::Numbers;
      agg.numbers_fn = *fn == RunningFn::Sum ? NumbersFn::Sum : NumbersFn::Avg;
    }
  } else {
    return std::nullopt;
  }
  if (star && agg.state != AggState::Count) return std::nullopt;
  return agg;
}

// The values an aggregate holds in one group (AggState's held kinds).
struct HeldValues {
  int64_t count = 0;            // CountDistinct
  std::vector<Value> items;     // Collect
  std::vector<double> numbers;  // Numbers
  ListTextSize size;            // Collect: stops a list that could not be written
  uint64_t text_bytes = 2;      // Collect: the list text's size as make_list_text counts it
  bool nested = false;          // Collect: an item is a list nested too deeply to hold
};

// A value told apart by DISTINCT within one aggregate of one group (its slot).
struct SlotKey {
  size_t slot;
  KeyPart part;
};
struct SlotKeyHash {
  size_t operator()(const SlotKey& k) const { return absl::HashOf(k.slot, key_part_hash(k.part)); }
};
struct SlotKeyEq {
  bool operator()(const SlotKey& a, const SlotKey& b) const {
    return a.slot == b.slot && key_parts_equal(a.part, b.part);
  }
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
      StreamedAggregate agg = *streamed_aggregate(it.item->expression);
      agg.at = agg.state == AggState::Count     ? n_counts_++
               : agg.state == AggState::Running ? n_running_++
                                                : n_held_++;
      aggs_.push_back(agg);
    }
    find_key_nodes();
    find_count_nodes();
    key_values_.resize(n_keys_);
    compile_reads(clause.patterns[0]);
    prepare_blocks(clause.patterns[0]);
  }

  // True when a grouping of `items` can stream: at least one aggregate, and every aggregate
  // item one that streamed_aggregate takes.
  static bool takes(std::span<const ast::ReturnItem> items) {
    bool any = false;
    for (const ast::ReturnItem& it : items) {
      if (!is_aggregate_expression(it.expression)) continue;
      if (!streamed_aggregate(it.expression)) return false;
      any = true;
    }
    return any;
  }

  // True once the values held outgrew the memory there is (the matching then stopped).
  bool over_budget() const { return over_budget_; }

  // Counts the matches made from one input row.
  util::Status count_row(const ResultRow& row) {
    scratch_ = row;  // each match overwrites the same names
    choose_reads(row);
    if (by_blocks(row)) return count_blocks();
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
    if (n_keys_ == 0 && n_groups_ == 0) add_group();
    const std::vector<uint8_t> reach =
        order && !distinct && failed_.empty() ? groups_in_reach(*order) : std::vector<uint8_t>{};
    // Groups are made in order, so the first error (of an aggregate fed a match, or of a list
    // too large to write) is the one the rows would meet first; a group out of reach is made
    // only where it could fail.
    std::vector<ResultRow> out;
    out.reserve(reach.empty() ? n_groups_ : std::min(n_groups_, order->keep));
    for (size_t g = 0; g < n_groups_; ++g) {
      const bool kept = reach.empty() || reach[g] != 0;
      if (!kept && !may_fail(g)) continue;
      MG_ASSIGN_OR_RETURN(ResultRow row, group_row(g));
      if (kept) out.push_back(std::move(row));
    }
    if (order) count_work(n_groups_, out.size());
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

  // Whether group g holds an error, or a list that may not be written (too deeply nested, or
  // large enough for the size check to look at the memory).
  bool may_fail(size_t g) const {
    for (size_t a = 0; a < aggs_.size(); ++a) {
      if (!failed_.empty() && failed_.contains(g * aggs_.size() + a)) return true;
      const StreamedAggregate& agg = aggs_[a];
      if (agg.state != AggState::Collect) continue;
      const HeldValues& h = held_[g * n_held_ + agg.at];
      if (h.nested || h.text_bytes >= (uint64_t{1} << 20)) return true;
    }
    return false;
  }

  // The value of aggregate `a` in group g (no error recorded for it).
  util::Result<Value> aggregate_value(size_t g, size_t a) const {
    const StreamedAggregate& agg = aggs_[a];
    switch (agg.state) {
      case AggState::Count:
        return Value::int64(counts_[g * n_counts_ + agg.at]);
      case AggState::Running:
        return running_[g * n_running_ + agg.at].result(agg.fn);
      case AggState::CountDistinct:
        return Value::int64(held_[g * n_held_ + agg.at].count);
      case AggState::Collect:
        return make_list_text(held_[g * n_held_ + agg.at].items);
      case AggState::Numbers:
        return aggregate_of_numbers(agg.numbers_fn, held_[g * n_held_ + agg.at].numbers);
    }
    return Value::null();
  }

  // Which groups can be among the first `order.keep` rows (1 each), or empty for all of them.
  // The ORDER BY keys are read for every group from the columns they name alone (its
  // aggregates and keys; no other aggregate is made); where they compare as a total order,
  // the first `keep` groups in that order (ties by group order, as the stable sort of the
  // rows has them) are all that the ORDER BY can keep.
  std::vector<uint8_t> groups_in_reach(const CypherExecutor::KeptOrder& order) const {
    if (order.keep >= n_groups_ || order.items.empty()) return {};
    if (order.keep == 0) return std::vector<uint8_t>(n_groups_, 0);
    std::vector<std::string> names;
    for (const ast::OrderItem& o : order.items) {
      if (!names_read(o.expression, ex_.params, names)) return {};
    }
    struct Read {
      const Item* item;
      size_t at;
    };
    std::vector<Read> read;
    for (const std::string& name : names) {
      const auto column = column_item(name);
      if (!column) continue;
      bool seen = false;
      for (const Read& r : read) seen |= r.item == column->first;
      if (!seen) read.push_back({column->first, column->second});
    }
    const size_t k = order.items.size();
    std::vector<Value> keys(n_groups_ * k);
    ResultRow row;
    Carried carried;
    for (size_t g = 0; g < n_groups_; ++g) {
      for (const Read& r : read) {
        if (r.item->aggregate) {
          util::Result<Value> v = aggregate_value(g, r.at);
          if (!v.ok()) return {};
          row.projected.insert_or_assign(r.item->column, std::move(v).value());
          unbind(r.item->column, row);
        } else {
          row.projected.insert_or_assign(r.item->column, keys_[g * n_keys_ + r.at]);
          carried = carried_[g * n_keys_ + r.at];
          apply_binding(r.item->column, carried, row);
        }
      }
      order_keys(ex_, order.items, row, keys.data() + g * k);
    }
    if (ex_.cancel.cancelled() || !keys_totally_ordered(keys, k)) return {};
    std::vector<uint8_t> reach(n_groups_, 0);
    for (uint32_t g : ordered_positions(ex_, order.items, keys, n_groups_, order.keep)) {
      reach[g] = 1;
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
      if (agg.state != AggState::Count) {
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
    // The property reads overlay_ compiled are read from this match while it is added.
    struct Overlay {
      const CypherExecutor& ex;
      const MatchReads* before;
      ~Overlay() { ex.match_reads = before; }
    } overlay{ex_, ex_.match_reads};
    if (overlay_on_) {
      overlay_.set_view(&view);
      ex_.match_reads = &overlay_;
    }
    if (merge_) runner_.merge(scratch_, view, path_var_);
    if (!plan_.rest().empty()) {
      util::Result<bool> keep = plan_.rest().holds(ex_, scratch_);
      if (!keep.ok()) {
        error_ = std::move(keep).error();
        return false;
      }
      if (!*keep) return true;
    }
    view_ = &view;
    const size_t group = direct_keys_ ? group_of_view(view) : group_of_scratch();
    for (size_t a = 0; a < aggs_.size(); ++a) {
      if (!accumulate(group, a, view)) return false;
    }
    return true;
  }

  // A MATCH of one node element of a type (no map, or an empty one) whose WHERE is none or
  // a compiled condition of the node that no seek answers: its matches are the type's live
  // nodes that pass the condition, in list order, as the matcher walks them; count_blocks
  // then takes them a block at a time.
  void prepare_blocks(const pattern_matching::Pattern& pattern) {
    if (row_path_only() || pattern.elements.size() != 1 || !path_var_.empty()) return;
    const auto* node = std::get_if<pattern_matching::NodePattern>(&pattern.elements[0]);
    if (node == nullptr || !node->variable || !node->node_type) return;
    if (node->properties && !node->properties->empty()) return;
    if (!plan_.rest().empty() || !plan_.seeks(0).empty()) return;
    const pattern_matching::internal::ElementFilter head =
        pattern_matching::internal::compile_node_filter(*node, ex_.params);
    if (head.never || !head.type) return;
    if (filter_ != nullptr) {
      block_condition_ = SlotCondition::compile(ex_, *filter_, *node->variable, true);
      if (block_condition_ == nullptr) return;
    }
    block_pattern_ = &pattern;
    block_names_ = pattern_matching::binding_names(pattern);
    block_var_ = &*node->variable;
    block_type_ = head.type;
  }

  // Whether the matches of input row `row` are taken by count_blocks: every key and argument
  // read straight from the match, and the row holds nothing under the node's name.
  bool by_blocks(const ResultRow& row) const {
    if (!block_type_ || !direct_keys_ || merge_) return false;
    for (uint8_t direct : direct_args_) {
      if (direct == 0) return false;
    }
    const std::string& v = *block_var_;
    return row.node(v) == nullptr && row.edge(v) == nullptr && row.path(v) == nullptr &&
           row.value(v) == nullptr && !row.holds_null(v);
  }

  // The matches of one input row (see prepare_blocks), a block of the type's list at a time:
  // the block narrowed by the WHERE at once, a key that is a CASE of constants taking its
  // branches over the block at once (each branch's group met once, first-met order kept),
  // and the matches added to their groups in list order. Nothing here can fail but a request
  // to stop, checked per block, and the held values' memory (over_budget_).
  util::Status count_blocks() {
    constexpr size_t kBlock = 1024;
    std::vector<uint32_t> at(1);
    const pattern_matching::MatchView view(*block_pattern_, block_names_, at, ex_.graph);
    view_ = &view;
    const SlotRead* branches = branch_memo_ ? &*key_reads_[0] : nullptr;
    // Every aggregate a count of `*` or of the node: each match adds one to each.
    bool plain_counts = true;
    for (size_t a = 0; a < aggs_.size(); ++a) {
      plain_counts = plain_counts && aggs_[a].state == AggState::Count &&
                     (!arg_reads_[a] || arg_reads_[a]->kind() == SlotRead::Kind::NodeVariable);
    }
    if (block_condition_ != nullptr) block_condition_->reset();
    std::vector<uint32_t> block(kBlock), branch(kBlock);
    std::vector<uint8_t> pass(kBlock);
    std::vector<int64_t> taken(branches != nullptr ? branches->case_branches() : 0);
    size_t filled = 0;
    bool cancelled = false;
    auto flush = [&]() -> bool {
      size_t n = std::exchange(filled, 0);
      if (ex_.cancel.tick(n)) {
        cancelled = true;
        return false;
      }
      if (block_condition_ != nullptr && n > 0) {
        block_condition_->holds_many(block.data(), n, pass.data());
        size_t w = 0;
        for (size_t k = 0; k < n; ++k) {
          if (pass[k] != 0) block[w++] = block[k];
        }
        n = w;
      }
      ex_.pattern_steps += n;
      if (branches != nullptr) {
        branches->case_branch_many(ex_.graph, block.data(), n, branch.data(), view, at);
      }
      if (branches != nullptr && plain_counts) {
        // The matches of each branch counted over the block, then added to its group once.
        std::fill(taken.begin(), taken.end(), 0);
        for (size_t k = 0; k < n; ++k) {
          if (branch_groups_[branch[k]] == SIZE_MAX) {
            at[0] = block[k];
            group_of_view(view);
          }
          ++taken[branch[k]];
        }
        for (size_t b = 0; b < taken.size(); ++b) {
          if (taken[b] == 0) continue;
          int64_t* counts = group_counts(branch_groups_[b]);
          for (size_t c = 0; c < n_counts_; ++c) counts[c] += taken[b];
        }
        return true;
      }
      for (size_t k = 0; k < n; ++k) {
        at[0] = block[k];
        size_t group = branches != nullptr ? branch_groups_[branch[k]] : SIZE_MAX;
        if (group == SIZE_MAX) group = group_of_view(view);
        if (plain_counts) {
          int64_t* counts = group_counts(group);
          for (size_t c = 0; c < n_counts_; ++c) ++counts[c];
          continue;
        }
        for (size_t a = 0; a < aggs_.size(); ++a) {
          if (!accumulate(group, a, view)) return false;
        }
      }
      return true;
    };
    bool go = ex_.graph.for_each_live_node(*block_type_, [&](uint32_t node) {
      block[filled++] = node;
      return filled < kBlock || flush();
    });
    if (go && filled > 0) go = flush();
    view_ = nullptr;
    if (cancelled) return util::cancelled_error();
    return go ? util::Status::Ok() : error_;
  }

  // The slot reads of the key items and of the aggregates' arguments (slot_read.h), where
  // they are such reads, and the property reads of the match in the others where these are
  // all they read of it (overlay_).
  void compile_reads(const pattern_matching::Pattern& pattern) {
    if (!path_var_.empty()) return;  // the path is merged with every match
    const pattern_matching::BindingNames names = pattern_matching::binding_names(pattern);
    for (const Item& it : prepared_) {
      if (it.aggregate) continue;
      key_reads_.push_back(SlotRead::compile(it.item->expression, pattern, names, &ex_));
      key_overlay_.push_back(overlay_.add(it.item->expression, pattern, names));
    }
    for (const StreamedAggregate& agg : aggs_) {
      const bool star = agg.arg->kind() == ast::ExprKind::Star;
      arg_reads_.push_back(star ? std::nullopt : SlotRead::compile(*agg.arg, pattern, names, &ex_));
      arg_overlay_.push_back(!star && overlay_.add(*agg.arg, pattern, names));
    }
  }

  // Which reads serve the matches of input row `row`, and whether a match is merged at all:
  // not where every key and argument is read from the match, directly or through overlay_,
  // and no condition is left for the complete rows.
  void choose_reads(const ResultRow& row) {
    const bool overlay_fits = overlay_.fits(row);
    overlay_on_ = !overlay_.empty() && overlay_fits;
    bool covered =
        plan_.rest().empty() && key_reads_.size() == n_keys_ && arg_reads_.size() == aggs_.size();
    // The keys are read from the match where all are slot reads, else evaluated, each then
    // through overlay_.
    direct_keys_ = n_keys_ > 0 && key_reads_.size() == n_keys_;
    bool keys_evaluated = overlay_fits;
    for (size_t k = 0; k < key_reads_.size(); ++k) {
      if (!key_reads_[k] || !key_reads_[k]->fits(row)) direct_keys_ = false;
      if (!key_overlay_[k]) keys_evaluated = false;
    }
    if (!direct_keys_ && !keys_evaluated) covered = false;
    // The first memo holds where every key reads a node of the match (key_nodes_ names them in
    // the same order).
    key_positions_direct_.clear();
    if (direct_keys_ && memo_) {
      for (const std::optional<SlotRead>& r : key_reads_) {
        if (!r->reads_node()) {
          key_positions_direct_.clear();
          break;
        }
        key_positions_direct_.push_back(r->position());
      }
    }
    branch_memo_ = direct_keys_ && n_keys_ == 1 && key_reads_[0]->constant_case();
    if (branch_memo_ && branch_groups_.empty()) {
      branch_groups_.assign(key_reads_[0]->case_branches(), SIZE_MAX);
    }
    direct_args_.assign(aggs_.size(), 0);
    for (size_t a = 0; a < arg_reads_.size(); ++a) {
      const std::optional<SlotRead>& r = arg_reads_[a];
      direct_args_[a] = r ? r->fits(row) : aggs_[a].arg->kind() == ast::ExprKind::Star;
      if (!direct_args_[a] && !(arg_overlay_[a] && overlay_fits)) covered = false;
    }
    merge_ = !covered;
  }

  // The group of the match `view` by the key reads, made when it is new.
  size_t group_of_view(const pattern_matching::MatchView& view) {
    const bool same_nodes = !key_positions_direct_.empty();
    if (same_nodes) {
      for (size_t j = 0; j < key_positions_direct_.size(); ++j) {
        now_nodes_[j] = view.node(key_positions_direct_[j]);
      }
      if (last_group_ != SIZE_MAX && now_nodes_ == last_nodes_) return last_group_;
    }
    // A key that is a CASE of constants is the value of the branch taken: each branch finds
    // its group once.
    size_t branch = SIZE_MAX;
    if (branch_memo_) {
      branch = key_reads_[0]->case_branch(ex_.graph, view);
      if (branch_groups_[branch] != SIZE_MAX) return branch_groups_[branch];
    }
    key_.parts.clear();
    for (size_t k = 0; k < n_keys_; ++k) {
      const SlotRead& r = *key_reads_[k];
      key_values_[k] = r.read(ex_.graph, view);
      key_.parts.push_back(r.kind() == SlotRead::Kind::NodeVariable
                               ? KeyPart::of_node(view.node(r.position()))
                               : KeyPart::of_value(key_values_[k]));
    }
    const size_t group = group_of_key();
    if (branch != SIZE_MAX) branch_groups_[branch] = group;
    last_group_ = same_nodes ? group : SIZE_MAX;
    if (same_nodes) last_nodes_ = now_nodes_;
    return group;
  }

  // Adds the match to aggregate `a` of `group`, its argument read from `view` or evaluated
  // over scratch_ (the match merged); false when a request to stop ends the query (error_
  // then holds it).
  bool accumulate(size_t group, size_t a, const pattern_matching::MatchView& view) {
    const size_t slot = group * aggs_.size() + a;
    if (!failed_.empty() && failed_.contains(slot)) return true;
    const StreamedAggregate& agg = aggs_[a];
    const SlotRead* read =
        direct_args_.empty() || !direct_args_[a] || !arg_reads_[a] ? nullptr : &*arg_reads_[a];
    util::Status error;
    if (agg.state == AggState::Count) {
      if (direct_args_.empty() || !direct_args_[a]) {
        if (counts_toward(ex_, *agg.arg, scratch_, &error)) ++group_counts(group)[agg.at];
      } else if (read == nullptr || read->kind() == SlotRead::Kind::NodeVariable ||
                 !read->read(ex_.graph, view).is_null()) {
        ++group_counts(group)[agg.at];  // `*`, a node variable, or a value that is not Null
      }
    } else {
      util::Result<Value> v = read != nullptr ? read->read(ex_.graph, view)
                                              : ex_.evaluate_expression(*agg.arg, scratch_);
      if (!v.ok()) {
        error = std::move(v).error();
      } else if (agg.state == AggState::Running) {
        running_[group * n_running_ + agg.at].add(agg.fn, *v);
      } else {
        error = hold(slot, held_[group * n_held_ + agg.at], agg, std::move(v).value(), read, view);
        if (over_budget_) return false;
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

  // Feeds `v` to a held state as the rows would (aggregation.cpp): Nulls skipped (but for a
  // bound variable counted), DISTINCT values once per group, numbers only for Numbers. The
  // error of a list that cannot be written; over_budget_ when the values held outgrow memory.
  // `read`, when given, read v from `view` (the match is not merged then).
  util::Status hold(size_t slot, HeldValues& h, const StreamedAggregate& agg, Value v,
                    const SlotRead* read, const pattern_matching::MatchView& view) {
    constexpr uint64_t kEntry = sizeof(SlotKey) + 16;
    switch (agg.state) {
      case AggState::CountDistinct: {
        const bool node = read != nullptr && read->kind() == SlotRead::Kind::NodeVariable;
        if (read != nullptr) {
          if (v.is_null() && !node) return {};
        } else if (v.is_null() && !is_bound_variable(scratch_, *agg.arg)) {
          return {};
        }
        KeyPart part = node              ? KeyPart::of_node(view.node(read->position()))
                       : read != nullptr ? KeyPart::of_value(std::move(v))
                                         : distinct_part(scratch_, *agg.arg, std::move(v));
        if (!seen_.insert(SlotKey{slot, std::move(part)}).second) return {};
        ++h.count;
        over_budget_ = !budget_.add(kEntry);
        return {};
      }
      case AggState::Numbers: {
        if (!v.is_number()) return {};
        const double d = values::number_as_double(v);
        if (agg.distinct &&
            !seen_.insert(SlotKey{slot, KeyPart::of_value(Value::int64(std::bit_cast<int64_t>(d)))})
                 .second) {
          return {};
        }
        h.numbers.push_back(d);
        over_budget_ = !budget_.add(sizeof(double) + (agg.distinct ? kEntry : 0));
        return {};
      }
      case AggState::Collect: {
        if (v.is_null()) return {};
        if (agg.distinct && !seen_.insert(SlotKey{slot, KeyPart::of_value(v)}).second) return {};
        MG_RETURN_IF_ERROR(h.size.add(v));
        const uint64_t text = v.is_string() ? v.as_string().size() : 0;
        h.text_bytes += (v.is_string() ? text + 2 : 24) + 2;
        if (v.is_string() && list_text_depth(v.as_string()) >= kMaxListNesting) h.nested = true;
        h.items.push_back(std::move(v));
        over_budget_ = !budget_.add(sizeof(Value) + text + (agg.distinct ? kEntry : 0));
        return {};
      }
      case AggState::Count:
      case AggState::Running:
        break;
    }
    return {};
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
    return group_of_key();
  }

  // The group of the key in key_ (its values in key_values_), made when it is new.
  size_t group_of_key() {
    // A key of one part hashes as that part (every key of the table has as many parts).
    const size_t hash = n_keys_ == 1 ? key_part_hash(key_.parts[0]) : absl::Hash<RowKey>{}(key_);
    auto found = index_.find(KeyProbe{key_.parts, hash, &group_parts_});
    if (found != index_.end()) return found->group;
    // The parts join the flat store first: the table hashes and compares through it.
    for (KeyPart& part : key_.parts) group_parts_.push_back(std::move(part));
    index_.insert(GroupRef{n_groups_, hash});
    add_group();
    return n_groups_ - 1;
  }

  // Appends a group keyed by key_values_ and the bindings of scratch_ (of the match read
  // directly), its counts at zero.
  void add_group() {
    for (Value& v : key_values_) keys_.push_back(std::move(v));
    size_t k = 0;
    for (const Item& it : prepared_) {
      if (it.aggregate) continue;
      Carried& c = carried_.emplace_back();
      if (direct_keys_ && view_ != nullptr) {
        const SlotRead& r = *key_reads_[k];
        c.kind = Carried::Kind::None;
        if (r.kind() == SlotRead::Kind::NodeVariable) {
          c.kind = Carried::Kind::Node;
          c.node = view_->node(r.position());
        }
      } else {
        read_binding(scratch_, it, c);
      }
      ++k;
    }
    counts_.resize(counts_.size() + n_counts_, 0);
    running_.resize(running_.size() + n_running_);
    held_.resize(held_.size() + n_held_);
    ++n_groups_;
  }

  // The row of group g; the first error of its aggregates in item order, where one failed.
  util::Result<ResultRow> group_row(size_t g) {
    ResultRow row = ResultRow::with_capacity(0, 0, prepared_.size());
    size_t k = g * n_keys_, a = 0;
    // A fresh row binds nothing until an item binds its column: until then no item unbinds.
    bool bound_any = false;
    for (const Item& it : prepared_) {
      if (it.aggregate) {
        if (!failed_.empty()) {
          auto f = failed_.find(g * aggs_.size() + a);
          if (f != failed_.end()) return f->second;
        }
        MG_ASSIGN_OR_RETURN(Value v, aggregate_value(g, a));
        ++a;
        row.projected.insert_or_assign(it.column, std::move(v));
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
  size_t n_keys_ = 0, n_counts_ = 0, n_running_ = 0, n_held_ = 0;
  // The groups in the order they were met, n_keys_ key values and bindings, n_counts_ counts
  // and n_running_ running states each.
  size_t n_groups_ = 0;
  std::vector<Value> keys_;
  std::vector<Carried> carried_;
  std::vector<int64_t> counts_;
  std::vector<RunningAggregate> running_;
  std::vector<HeldValues> held_;
  // The values DISTINCT has met, by group * aggregates + item; what held values take, against
  // the memory there is.
  util::SafeHashSet<SlotKey, SlotKeyHash, SlotKeyEq> seen_;
  io_operations::GrowthBudget budget_{ex_.memory_figure};
  bool over_budget_ = false;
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
  // The slot reads of the key items and the aggregates' arguments (empty where not such a
  // read); for the current input row: whether the keys are read (and the key nodes' match
  // positions, for the first memo, when every key reads a node), which arguments are read,
  // and whether a match is merged into scratch_ at all.
  std::vector<std::optional<SlotRead>> key_reads_, arg_reads_;
  std::vector<uint8_t> key_overlay_, arg_overlay_;
  MatchReads overlay_;
  bool overlay_on_ = false, direct_keys_ = false, merge_ = true;
  std::vector<uint8_t> direct_args_;
  std::vector<uint32_t> key_positions_direct_;
  // The group of each branch of a key that is a CASE of constants, once met.
  bool branch_memo_ = false;
  std::vector<size_t> branch_groups_;
  // The one node element whose matches count_blocks takes a block at a time (none where
  // prepare_blocks found the MATCH of another kind), its name, and the WHERE compiled on it.
  std::optional<interner::Symbol> block_type_;
  const pattern_matching::Pattern* block_pattern_ = nullptr;
  pattern_matching::BindingNames block_names_;
  const std::string* block_var_ = nullptr;
  std::unique_ptr<SlotCondition> block_condition_;
  const pattern_matching::MatchView* view_ = nullptr;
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

util::Result<std::optional<ResultSet>> CypherExecutor::match_and_group(
    const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter,
    std::span<const ast::ReturnItem> items, bool distinct, std::optional<KeptOrder> order) const {
  using Out = std::optional<ResultSet>;
  if (clause.patterns.size() != 1 ||
      (!clause.path_assignments.empty() && clause.path_assignments.front().is_shortest_path) ||
      !GroupCounter::takes(items)) {
    return Out();
  }
  note_plan("stream-groups");
  const uint64_t steps_before = pattern_steps;
  GroupCounter counter(*this, clause, items, filter);
  for (const ResultRow& row : rs.rows) {
    util::Status status = counter.count_row(row);
    if (counter.over_budget()) {
      // The rows then meet the memory limit (or answer) exactly as before.
      pattern_steps = steps_before;
      note_plan("fallback");
      return Out();
    }
    MG_RETURN_IF_ERROR(status);
  }
  MG_ASSIGN_OR_RETURN(ResultSet done, std::move(counter).finish(distinct, order));
  return Out(std::move(done));
}

}  // namespace mavel::cypher::executor

namespace mavel::cypher::executor {
namespace {

// Which items of a plain projection the ORDER BY after it needs before the rows can be
// ordered (1 each), and which may wait for the rows it keeps (0): an item waits when the
// ORDER BY does not read its column, nothing in it can fail (so leaving it out for the rows
// dropped hides no error), and it reads no column of an item that does not wait (the items
// read the row as it was before any of them). Every item is needed where the names an ORDER
// BY item reads are not known.
std::vector<uint8_t> needed_items(const std::vector<Item>& prepared,
                                  std::span<const ast::OrderItem> order, const Params& params) {
  std::vector<uint8_t> needed(prepared.size(), 1);
  std::vector<std::string> order_names;
  for (const ast::OrderItem& o : order) {
    if (!names_read(o.expression, params, order_names)) return needed;
  }
  std::vector<std::vector<std::string>> reads(prepared.size());
  for (size_t i = 0; i < prepared.size(); ++i) {
    const bool known = names_read(prepared[i].item->expression, params, reads[i]);
    needed[i] = !known || std::find(order_names.begin(), order_names.end(), prepared[i].column) !=
                              order_names.end();
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < prepared.size(); ++i) {
      if (needed[i]) continue;
      for (size_t j = 0; j < prepared.size() && !needed[i]; ++j) {
        if (!needed[j]) continue;
        for (const std::string& name : reads[i]) {
          if (name == prepared[j].column) {
            needed[i] = 1;
            changed = true;
            break;
          }
        }
      }
    }
  }
  return needed;
}

// Projects the items `which` marks (needed_items: 1 the needed ones, 0 the rest) into `row`:
// each reads the row as it was, then they are written in item order.
util::Status project_items(const CypherExecutor& ex, const std::vector<Item>& prepared,
                           const std::vector<uint8_t>& needed, uint8_t which, ResultRow& row,
                           std::vector<Value>& values, std::vector<Carried>& carried) {
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (needed[i] != which) continue;
    MG_ASSIGN_OR_RETURN(values[i], ex.evaluate_expression(prepared[i].item->expression, row));
    read_binding(row, prepared[i], carried[i]);
  }
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (needed[i] != which) continue;
    row.projected.insert_or_assign(prepared[i].column, std::move(values[i]));
    apply_binding(prepared[i].column, carried[i], row);
  }
  return util::Status::Ok();
}

// Sets `name` in `map` to `*value`, or removes it when `value` is null.
template <typename Map, typename V>
void put_back(Map& map, const std::string& name, const V* value) {
  if (value != nullptr) {
    map.insert_or_assign(name, *value);
  } else {
    map.erase(name);
  }
}

// What an input row holds under a column's name (bound, projected, or absent), looked up
// once per input row, and whether the projection leaves the name unbound (a column that one
// item alone writes, a plain value): its bindings are then gone from the projected row.
struct HeldName {
  const std::string* name;
  const uint32_t* node;
  const EdgeBinding* edge;
  const PathBinding* path;
  const Value* value;
  bool unbound;
};

// The names of `columns` (items of `prepared` where `needed[i] == which`) as `input` holds
// them, into `out`.
void held_names(const ResultRow& input, const std::vector<Item>& prepared,
                const std::vector<uint8_t>& needed, uint8_t which, bool shared,
                std::vector<HeldName>& out) {
  out.clear();
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (needed[i] != which) continue;
    const std::string& name = prepared[i].column;
    out.push_back({&name, input.node(name), input.edge(name), input.path(name), input.value(name),
                   !shared && prepared[i].variable == nullptr});
  }
}

// Puts a name back in `row` as the input row held it; a binding the projection left absent
// stays so without a lookup.
void restore_name(ResultRow& row, const HeldName& h) {
  const std::string& name = *h.name;
  if (h.node != nullptr || !h.unbound) put_back(row.node_bindings, name, h.node);
  if (h.edge != nullptr || !h.unbound) put_back(row.edge_bindings, name, h.edge);
  if (h.path != nullptr || !h.unbound) put_back(row.path_bindings, name, h.path);
  put_back(row.projected, name, h.value);
}

// The best rows seen so far under an ORDER BY, at most `keep`, in a heap whose front is the
// one that comes last. A row ties with an earlier one by the order it came in. What is kept
// of a row is a Payload: the row itself, or what makes it again.
template <typename Payload>
class FirstRowsHeap {
 public:
  FirstRowsHeap(std::span<const ast::OrderItem> order, size_t keep, uint64_t memory_figure)
      : order_(order), keep_(keep), budget_(memory_figure), checks_(order.size()) {}

  // False when the keys seen so far no longer compare as a total order.
  bool check(const std::vector<Value>& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!checks_[i].add(keys[i])) return false;
    }
    return true;
  }

  // Whether a row with `keys` at position `pos` would be kept.
  bool wanted(const std::vector<Value>& keys, uint64_t pos) const {
    if (keep_ == 0) return false;
    return heap_.size() < keep_ || before(keys, pos, heap_.front());
  }

  // Keeps `payload` of `bytes` (wanted() said so); false when it does not fit in memory.
  bool add(std::vector<Value>& keys, uint64_t pos, Payload payload, uint64_t bytes) {
    if (!budget_.add(bytes)) return false;
    Entry e{pos, keys, std::move(payload), bytes};
    auto cmp = [this](const Entry& a, const Entry& b) { return before(a.keys, a.pos, b); };
    if (heap_.size() >= keep_) {
      std::pop_heap(heap_.begin(), heap_.end(), cmp);
      budget_.release(heap_.back().bytes);
      heap_.back() = std::move(e);
    } else {
      heap_.push_back(std::move(e));
    }
    std::push_heap(heap_.begin(), heap_.end(), cmp);
    return true;
  }

  // What was kept of the rows, in order.
  std::vector<Payload> take() && {
    auto cmp = [this](const Entry& a, const Entry& b) { return before(a.keys, a.pos, b); };
    std::sort_heap(heap_.begin(), heap_.end(), cmp);
    std::vector<Payload> out;
    out.reserve(heap_.size());
    for (Entry& e : heap_) out.push_back(std::move(e.payload));
    return out;
  }

 private:
  struct Entry {
    uint64_t pos;
    std::vector<Value> keys;
    Payload payload;
    uint64_t bytes;
  };

  bool before(const std::vector<Value>& keys, uint64_t pos, const Entry& other) const {
    const int c = compare_order_keys(order_, keys.data(), other.keys.data());
    return c < 0 || (c == 0 && pos < other.pos);
  }

  std::span<const ast::OrderItem> order_;
  size_t keep_;
  io_operations::GrowthBudget budget_;
  std::vector<TotalOrderCheck> checks_;
  std::vector<Entry> heap_;
};

}  // namespace

util::Result<ResultSet> CypherExecutor::project_first_rows(std::span<const ast::ReturnItem> items,
                                                           const KeptOrder& order,
                                                           ResultSet rs) const {
  const std::vector<Item> prepared = prepare_items(items);
  const bool grouped =
      std::any_of(prepared.begin(), prepared.end(), [](const Item& it) { return it.aggregate; });
  std::vector<uint8_t> needed(prepared.size(), 1);
  if (!grouped) {
    needed = needed_items(prepared, order.items, params);
  } else {
    MG_ASSIGN_OR_RETURN(rs, execute_return(items, false, std::move(rs)));
  }
  const bool late = std::find(needed.begin(), needed.end(), 0) != needed.end();
  note_plan(grouped ? "ordered-groups" : late ? "late-projection" : "projection");
  const size_t n = rs.rows.size(), k = order.items.size();
  std::vector<Value> keys(n * k);
  std::vector<Value> values(prepared.size());
  std::vector<Carried> carried(prepared.size());
  for (size_t r = 0; r < n; ++r) {
    if (!grouped) {
      MG_RETURN_IF_ERROR(project_items(*this, prepared, needed, 1, rs.rows[r], values, carried));
    }
    order_keys(*this, order.items, rs.rows[r], keys.data() + r * k);
  }
  const std::vector<uint32_t> positions =
      ordered_positions(*this, order.items, keys, n, order.keep);
  if (cancel.cancelled()) return util::cancelled_error();
  const size_t kept = std::min(positions.size(), order.keep);
  std::vector<ResultRow> out;
  out.reserve(kept);
  for (size_t j = 0; j < kept; ++j) {
    ResultRow& row = rs.rows[positions[j]];
    if (late) MG_RETURN_IF_ERROR(project_items(*this, prepared, needed, 0, row, values, carried));
    out.push_back(std::move(row));
  }
  count_work(n, grouped ? n : out.size());
  rs.rows = std::move(out);
  if (!grouped) {
    rs.columns.clear();
    for (const Item& it : prepared) rs.columns.push_back(it.column);
  }
  return rs;
}

namespace {

// Runs `runner` (made with `plan`) from `row` and calls kept(view, merged) for each match that
// passes the conditions the plan left for complete rows. A match is merged into `scratch` (a
// copy of the row, reused for every match; `merged` then true) where those conditions are
// tested or `always_merge` asks for it; kept returns false to stop. A condition's error stops
// the run and is returned.
template <typename Kept>
util::Status for_each_planned_match(const CypherExecutor& ex, PatternRunner& runner,
                                    const ResultRow& row, const RowFilter& rest, bool always_merge,
                                    std::string_view path_var, ResultRow& scratch, Kept kept) {
  scratch = row;
  util::Status filter_error;
  util::Status run = runner.run(row, [&](const pattern_matching::MatchView& view) {
    const bool merge = always_merge || !rest.empty();
    if (merge) runner.merge(scratch, view, path_var);
    if (!rest.empty()) {
      util::Result<bool> keep = rest.holds(ex, scratch);
      if (!keep.ok()) {
        filter_error = std::move(keep).error();
        return false;
      }
      if (!*keep) return true;
    }
    return kept(view, merge);
  });
  if (!run.ok()) return run;
  return filter_error;
}

// The slot reads of `prepared`'s items over the matches of `pattern` (slot_read.h), one per
// item, empty where an item is not such a read.
std::vector<std::optional<SlotRead>> compile_items(const CypherExecutor& ex,
                                                   const std::vector<Item>& prepared,
                                                   const pattern_matching::Pattern& pattern,
                                                   const pattern_matching::BindingNames& names) {
  std::vector<std::optional<SlotRead>> reads;
  reads.reserve(prepared.size());
  for (const Item& it : prepared) {
    reads.push_back(it.aggregate ? std::nullopt
                                 : SlotRead::compile(it.item->expression, pattern, names, &ex));
  }
  return reads;
}

// Whether every read of `reads` is compiled and reads the merged row's value with `row` as
// input.
bool reads_fit(const std::vector<std::optional<SlotRead>>& reads, const ResultRow& row) {
  for (const std::optional<SlotRead>& r : reads) {
    if (!r || !r->fits(row)) return false;
  }
  return true;
}

// True when two items share a column name (the later one stands).
bool shared_columns(const std::vector<Item>& prepared) {
  for (size_t i = 0; i < prepared.size(); ++i) {
    for (size_t j = i + 1; j < prepared.size(); ++j) {
      if (prepared[i].column == prepared[j].column) return true;
    }
  }
  return false;
}

// The slot read of an ORDER BY key after the projection of `prepared` (reads: its items'
// reads), or nothing where it is not one: a column of an item that is such a read, or a read
// of the match itself through a name no item takes (or that the plain variable of the same
// name carries on).
std::optional<SlotRead> order_key_read(const ast::Expression& e, const std::vector<Item>& prepared,
                                       const std::vector<std::optional<SlotRead>>& reads,
                                       const pattern_matching::Pattern& pattern,
                                       const pattern_matching::BindingNames& names) {
  auto last_item = [&](std::string_view column) -> std::optional<size_t> {
    std::optional<size_t> found;
    for (size_t i = 0; i < prepared.size(); ++i) {
      if (prepared[i].column == column) found = i;
    }
    return found;
  };
  if (const auto* v = e.as<ast::expr::Variable>()) {
    if (const std::optional<size_t> i = last_item(v->name)) return reads[*i];
    return SlotRead::compile(e, pattern, names);
  }
  std::string_view variable;
  if (const auto* p = e.as<ast::expr::PropertyAccess>()) {
    variable = p->variable;
  } else if (const auto* f = e.as<ast::expr::FunctionCall>()) {
    if (f->args.size() != 1) return std::nullopt;
    const auto* v = f->args[0].as<ast::expr::Variable>();
    if (v == nullptr) return std::nullopt;
    variable = v->name;
  } else {
    return std::nullopt;
  }
  if (const std::optional<size_t> i = last_item(variable)) {
    // The column binds the name again: only as the same node it had.
    const Item& it = prepared[*i];
    if (it.variable == nullptr || *it.variable != variable || !reads[*i] ||
        reads[*i]->kind() != SlotRead::Kind::NodeVariable) {
      return std::nullopt;
    }
  }
  return SlotRead::compile(e, pattern, names);
}

// A match kept by a top-k: the input row it extends and the match's slots, from which the
// row is made again once the match is among the rows kept.
struct KeptMatch {
  uint32_t input;
  std::vector<uint32_t> slots;
};

// Writes the match of `slots` (a pattern of single hops, names `names`) into `row` as
// PatternRunner::merge writes its view.
void merge_slots(const CypherExecutor& ex, const pattern_matching::BindingNames& names,
                 const std::vector<uint32_t>& slots, ResultRow& row) {
  for (const auto& [name, pos] : names.entries) {
    if (pos % 2 == 0) {
      row.node_bindings.insert_or_assign(name, slots[pos]);
    } else {
      row.edge_bindings.insert_or_assign(
          name, make_edge_binding(ex.graph, slots[pos], ex.copy_edge_properties));
    }
  }
}

bool single_hops(const pattern_matching::Pattern& pattern) {
  for (const pattern_matching::PatternElement& e : pattern.elements) {
    const auto* edge = std::get_if<pattern_matching::EdgePattern>(&e);
    if (edge != nullptr && edge->var_length) return false;
  }
  return true;
}

}  // namespace

util::Result<std::optional<ResultSet>> CypherExecutor::match_first_rows(
    const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter,
    std::span<const ast::ReturnItem> items, const KeptOrder& order) const {
  using Out = std::optional<ResultSet>;
  const std::optional<std::vector<Item>> plain = plain_items_of_one_pattern(clause, items);
  if (!plain) return Out();
  const std::vector<Item>& prepared = *plain;
  const std::vector<uint8_t> needed = needed_items(prepared, order.items, params);
  const bool shared = shared_columns(prepared);
  std::vector<HeldName> held;
  const std::string_view path_var = first_path_variable(clause);
  note_plan("stream-top-k");
  const uint64_t steps_before = pattern_steps;
  const pattern_matching::Pattern& pattern = clause.patterns[0];
  const FilterPlan plan(clause, filter);
  PatternRunner runner(*this, pattern, plan, 0);
  // The keys read straight from the match where every key and every item needed before the
  // ordering is a slot read (these cannot fail): the row of a match is then made only for the
  // matches kept, from their slots.
  const pattern_matching::BindingNames names = pattern_matching::binding_names(pattern);
  std::vector<std::optional<SlotRead>> item_reads = compile_items(*this, prepared, pattern, names);
  std::vector<std::optional<SlotRead>> key_reads;
  bool direct = path_var.empty() && single_hops(pattern);
  for (size_t i = 0; i < prepared.size() && direct; ++i) {
    if (needed[i] && !item_reads[i]) direct = false;
  }
  for (size_t o = 0; o < order.items.size() && direct; ++o) {
    key_reads.push_back(
        order_key_read(order.items[o].expression, prepared, item_reads, pattern, names));
    if (!key_reads.back()) direct = false;
  }
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (!needed[i]) item_reads[i].reset();  // only the needed items are checked per row
  }
  FirstRowsHeap<ResultRow> heap(order.items, order.keep, memory_figure);
  FirstRowsHeap<KeptMatch> matches(order.items, order.keep, memory_figure);
  std::vector<Value> keys(order.items.size());
  std::vector<Value> values(prepared.size());
  std::vector<Carried> carried(prepared.size());
  uint64_t pos = 0;
  // One node of a type under one input row: its keys are read a block at a time from the
  // columns (column_top_k.h).
  std::optional<std::vector<KeptMatch>> columned;
  if (direct && rs.rows.size() == 1 && reads_fit(key_reads, rs.rows[0]) &&
      std::all_of(item_reads.begin(), item_reads.end(),
                  [&](const auto& r) { return !r || r->fits(rs.rows[0]); })) {
    std::vector<SlotRead> reads;
    for (const std::optional<SlotRead>& r : key_reads) reads.push_back(*r);
    MG_ASSIGN_OR_RETURN(ColumnTopK c, column_top_k(*this, pattern, filter, rs.rows[0], order.items,
                                                   reads, order.keep));
    if (c.outcome == ColumnTopK::Outcome::Fallback) {
      note_plan("fallback");
      return Out();
    }
    if (c.outcome == ColumnTopK::Outcome::Done) {
      pos = c.matches;
      columned.emplace();
      for (uint32_t node : c.nodes) columned->push_back(KeptMatch{0, {node}});
    }
  }
  bool fallback = false;
  util::Status stop;
  ResultRow scratch;
  std::vector<uint32_t> slots;
  for (size_t r = 0; r < rs.rows.size() && !columned; ++r) {
    const ResultRow& row = rs.rows[r];
    bool fits = direct;
    for (size_t i = 0; i < prepared.size() && fits; ++i) {
      fits = !item_reads[i] || item_reads[i]->fits(row);
    }
    if (fits) fits = reads_fit(key_reads, row);
    if (!direct) held_names(row, prepared, needed, 1, shared, held);
    if (direct && !fits) {
      // Both heaps would then hold rows: the rows go the way they went before.
      pattern_steps = steps_before;
      note_plan("fallback");
      return Out();
    }
    util::Status run = for_each_planned_match(
        *this, runner, row, plan.rest(), !direct, path_var, scratch,
        [&](const pattern_matching::MatchView& view, bool) {
          if (direct) {
            for (size_t o = 0; o < key_reads.size(); ++o) keys[o] = key_reads[o]->read(graph, view);
          } else {
            stop = project_items(*this, prepared, needed, 1, scratch, values, carried);
            if (!stop.ok()) return false;
            order_keys(*this, order.items, scratch, keys.data());
          }
          const uint64_t at = pos++;
          if (!heap.check(keys)) {
            fallback = true;
            return false;
          }
          if (direct) {
            if (matches.wanted(keys, at)) {
              slots.resize(view.size());
              for (size_t i = 0; i < slots.size(); ++i) slots[i] = view.node(i);
              const uint64_t bytes = sizeof(KeptMatch) + slots.size() * sizeof(uint32_t);
              if (!matches.add(keys, at, KeptMatch{static_cast<uint32_t>(r), slots}, bytes)) {
                fallback = true;
                return false;
              }
            }
            return true;
          }
          if (heap.wanted(keys, at) && !heap.add(keys, at, scratch, scratch.approx_bytes())) {
            fallback = true;
            return false;
          }
          // The names the items wrote go back as the input row had them, for the next match.
          for (const HeldName& h : held) restore_name(scratch, h);
          return true;
        });
    if (cancel.cancelled()) return util::cancelled_error();
    // Any other error, and keys that are not a total order, send the query down the rows,
    // which end the same way (or answer) exactly as before.
    if (!run.ok() || !stop.ok() || fallback) {
      pattern_steps = steps_before;
      note_plan("fallback");
      return Out();
    }
  }
  std::vector<ResultRow> out;
  if (direct) {
    std::vector<KeptMatch> kept = columned ? std::move(*columned) : std::move(matches).take();
    out.reserve(kept.size());
    for (const KeptMatch& m : kept) {
      ResultRow row = rs.rows[m.input];
      merge_slots(*this, names, m.slots, row);
      MG_RETURN_IF_ERROR(project_items(*this, prepared, needed, 1, row, values, carried));
      out.push_back(std::move(row));
    }
  } else {
    out = std::move(heap).take();
  }
  for (ResultRow& row : out) {
    MG_RETURN_IF_ERROR(project_items(*this, prepared, needed, 0, row, values, carried));
  }
  count_work(pos, out.size());
  ResultSet result;
  result.rows = std::move(out);
  for (const Item& it : prepared) result.columns.push_back(it.column);
  return Out(std::move(result));
}

util::Result<std::optional<ResultSet>> CypherExecutor::match_distinct_rows(
    const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter,
    std::span<const ast::ReturnItem> items) const {
  using Out = std::optional<ResultSet>;
  const std::optional<std::vector<Item>> plain = plain_items_of_one_pattern(clause, items);
  if (!plain) return Out();
  const std::vector<Item>& prepared = *plain;
  std::vector<std::string> columns = item_columns(prepared);
  const std::string_view path_var = first_path_variable(clause);
  note_plan("stream-distinct");
  const uint64_t steps_before = pattern_steps;
  const pattern_matching::Pattern& pattern = clause.patterns[0];
  const FilterPlan plan(clause, filter);
  PatternRunner runner(*this, pattern, plan, 0);
  // Items that are all slot reads under distinct column names key each match straight from
  // it: the match is merged and projected only when its key is new. One column keys by its
  // value (or its node) alone.
  const pattern_matching::BindingNames names = pattern_matching::binding_names(pattern);
  const std::vector<std::optional<SlotRead>> reads = compile_items(*this, prepared, pattern, names);
  const bool compiled =
      !shared_columns(prepared) &&
      std::all_of(reads.begin(), reads.end(), [](const auto& r) { return r.has_value(); });
  const std::vector<uint8_t> all(prepared.size(), 1);
  std::vector<Value> values(prepared.size());
  std::vector<Carried> carried(prepared.size());
  util::SafeHashSet<RowKey> seen;
  util::SafeHashSet<Value, ValueKeyHash, ValueKeyEq> seen_values;
  util::SafeHashSet<uint32_t> seen_nodes;
  std::vector<ResultRow> out;
  io_operations::GrowthBudget budget(memory_figure);
  util::Status stop;
  bool fallback = false;
  ResultRow scratch;
  RowKey key;
  const bool shared = shared_columns(prepared);
  std::vector<HeldName> held;
  for (const ResultRow& row : rs.rows) {
    const bool direct = compiled && reads_fit(reads, row);
    held_names(row, prepared, all, 1, shared, held);
    // Whether the key of the match is new: read from the match, or from the projected row.
    auto is_new = [&](const pattern_matching::MatchView& view) {
      if (columns.size() == 1) {
        KeyPart part = direct ? (reads[0]->kind() == SlotRead::Kind::NodeVariable
                                     ? KeyPart::of_node(view.node(reads[0]->position()))
                                     : KeyPart::of_value(reads[0]->read(graph, view)))
                              : column_key(scratch, columns[0]);
        if (part.tag == KeyPart::Tag::Node) return seen_nodes.insert(part.slot).second;
        if (part.tag == KeyPart::Tag::Value)
          return seen_values.insert(std::move(part.value)).second;
        key.parts.assign(1, std::move(part));
        return seen.insert(key).second;
      }
      key.parts.clear();
      for (size_t i = 0; i < columns.size(); ++i) {
        if (!direct) {
          key.parts.push_back(column_key(scratch, columns[i]));
        } else if (reads[i]->kind() == SlotRead::Kind::NodeVariable) {
          key.parts.push_back(KeyPart::of_node(view.node(reads[i]->position())));
        } else {
          key.parts.push_back(KeyPart::of_value(reads[i]->read(graph, view)));
        }
      }
      return seen.insert(key).second;
    };
    util::Status run = for_each_planned_match(
        *this, runner, row, plan.rest(), !direct, path_var, scratch,
        [&](const pattern_matching::MatchView& view, bool merged) {
          if (!direct) {
            stop = project_items(*this, prepared, all, 1, scratch, values, carried);
            if (!stop.ok()) return false;
          }
          if (!is_new(view)) {
            if (!direct) {
              for (const HeldName& h : held) restore_name(scratch, h);
            }
            return true;
          }
          if (direct) {
            if (!merged) runner.merge(scratch, view, path_var);
            stop = project_items(*this, prepared, all, 1, scratch, values, carried);
            if (!stop.ok()) return false;
          }
          if (!push_counted(out, scratch, budget).ok()) {
            fallback = true;
            return false;
          }
          // The names the items wrote go back as the input row had them, for the next match.
          for (const HeldName& h : held) restore_name(scratch, h);
          return true;
        });
    if (cancel.cancelled()) return util::cancelled_error();
    // Any other error sends the query down the rows, which end the same way as before.
    if (!run.ok() || !stop.ok() || fallback) {
      pattern_steps = steps_before;
      note_plan("fallback");
      return Out();
    }
  }
  ResultSet result;
  result.rows = std::move(out);
  result.columns = std::move(columns);
  return Out(std::move(result));
}

// As execute_return and execute_where one after the other: a row that fails the WHERE is
// dropped at once. The errors come as the two passes give them: the first error of an item,
// in row and item order, before any error of the WHERE; so after the WHERE's first error the
// remaining rows are still projected (for an item's error), but neither tested nor kept.
util::Result<ResultSet> CypherExecutor::project_and_filter(std::span<const ast::ReturnItem> items,
                                                           const ast::Predicate& where,
                                                           ResultSet rs) const {
  const std::vector<Item> prepared = prepare_items(items);
  std::vector<std::string> columns = item_columns(prepared);
  RowProjector projector(prepared);
  std::optional<util::Error> where_error;
  size_t w = 0;
  for (size_t r = 0; r < rs.rows.size(); ++r) {
    ResultRow& row = rs.rows[r];
    MG_RETURN_IF_ERROR(projector.read(*this, row));
    if (where_error) continue;
    projector.write(row);
    util::Result<bool> keep = evaluate_predicate(where, row);
    if (!keep.ok()) {
      where_error = std::move(keep).error();
      continue;
    }
    if (!*keep) continue;
    if (w != r) rs.rows[w] = std::move(row);
    ++w;
  }
  if (where_error) return std::move(*where_error);
  rs.rows.resize(w);
  rs.columns = std::move(columns);
  return rs;
}

}  // namespace mavel::cypher::executor

namespace mavel::cypher::executor {

util::Result<std::optional<ResultSet>> CypherExecutor::match_project_rows(
    const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter,
    std::span<const ast::ReturnItem> items, const ast::Predicate* where, bool keep_input,
    const std::vector<std::string>* kept) const {
  using Out = std::optional<ResultSet>;
  const std::optional<std::vector<Item>> plain = plain_items_of_one_pattern(clause, items);
  if (!plain) return Out();
  const std::vector<Item>& prepared = *plain;
  std::vector<std::string> columns = item_columns(prepared);
  const std::string_view path_var = first_path_variable(clause);
  note_plan("project-as-made");
  const uint64_t steps_before = pattern_steps;
  const pattern_matching::Pattern& pattern = clause.patterns[0];
  const FilterPlan plan(clause, filter);
  PatternRunner runner(*this, pattern, plan, 0);
  const pattern_matching::BindingNames names = pattern_matching::binding_names(pattern);
  const std::vector<std::optional<SlotRead>> reads = compile_items(*this, prepared, pattern, names);
  // The names of the match a WITH's rows hold: every one, merged as the rows of the MATCH hold
  // them, or only those later clauses read, bound from the slots.
  const bool whole = keep_input && (kept == nullptr || !path_var.empty() || !single_hops(pattern));
  std::vector<std::pair<const std::string*, uint32_t>> bound;
  if (keep_input && !whole) {
    for (const auto& [name, pos] : names.entries) {
      if (std::find(kept->begin(), kept->end(), name) != kept->end()) {
        bound.emplace_back(&name, pos);
      }
    }
  }
  // An item that is not a slot read but reads the match only through property reads is
  // evaluated over the input row, those reads taken from the match (MatchReads); no path
  // bound over the match may then be read.
  MatchReads overlay;
  std::vector<uint8_t> overlaid(prepared.size(), 0);
  for (size_t i = 0; i < prepared.size() && path_var.empty(); ++i) {
    if (!reads[i]) overlaid[i] = overlay.add(prepared[i].item->expression, pattern, names);
  }
  struct Restore {
    const CypherExecutor& ex;
    const MatchReads* before;
    ~Restore() { ex.match_reads = before; }
  } restore{*this, match_reads};
  enum Way : uint8_t { kMerged, kSlot, kOverlay };
  std::vector<uint8_t> way(prepared.size(), kMerged);
  std::vector<Value> values(prepared.size());
  std::vector<Carried> carried(prepared.size());
  std::vector<ResultRow> out;
  io_operations::GrowthBudget budget(memory_figure);
  util::Status stop;
  bool fallback = false;
  ResultRow scratch;
  // The output row of a match. Under a WHERE that drops most matches one row is reused: each
  // match writes the same names into it (its bindings from the slots, then the columns), and
  // only a row kept is copied out.
  const bool reuse = where != nullptr && !whole;
  ResultRow held, fresh;
  for (const ResultRow& row : rs.rows) {
    if (reuse) held = keep_input ? row : ResultRow();
    // An item is read from the match (or evaluated with its reads taken from the match) where
    // that gives what the merged row gives; the others are evaluated over the merged row, made
    // only for them.
    const bool overlay_fits = !overlay.empty() && overlay.fits(row);
    bool merged = false;
    for (size_t i = 0; i < prepared.size(); ++i) {
      way[i] = reads[i] && reads[i]->fits(row) ? kSlot
               : overlaid[i] && overlay_fits   ? kOverlay
                                               : kMerged;
      merged = merged || way[i] == kMerged;
    }
    util::Status run = for_each_planned_match(
        *this, runner, row, plan.rest(), merged, path_var, scratch,
        [&](const pattern_matching::MatchView& view, bool) {
          if (overlay_fits) {
            overlay.set_view(&view);
            match_reads = &overlay;
          }
          for (size_t i = 0; i < prepared.size(); ++i) {
            if (way[i] == kSlot) {
              values[i] = reads[i]->read(graph, view);
              carried[i].kind = Carried::Kind::None;
              if (reads[i]->kind() == SlotRead::Kind::NodeVariable) {
                carried[i].kind = Carried::Kind::Node;
                carried[i].node = view.node(reads[i]->position());
              }
              continue;
            }
            const ResultRow& over = way[i] == kOverlay ? row : scratch;
            util::Result<Value> v = evaluate_expression(prepared[i].item->expression, over);
            if (!v.ok()) {
              stop = std::move(v).error();
              return false;
            }
            values[i] = std::move(v).value();
            read_binding(over, prepared[i], carried[i]);
          }
          match_reads = restore.before;
          if (!reuse) fresh = keep_input ? row : ResultRow();
          ResultRow& made = reuse ? held : fresh;
          if (whole) {
            runner.merge(made, view, path_var);
          } else {
            for (const auto& [name, pos] : bound) {
              if (pos % 2 == 0) {
                made.node_bindings.insert_or_assign(*name, view.node(pos));
              } else {
                made.edge_bindings.insert_or_assign(
                    *name, make_edge_binding(graph, view.node(pos), copy_edge_properties));
              }
            }
          }
          made.projected.reserve(made.projected.size() + prepared.size());
          for (size_t i = 0; i < prepared.size(); ++i) {
            made.projected.insert_or_assign(prepared[i].column, std::move(values[i]));
            apply_binding(prepared[i].column, carried[i], made);
          }
          if (where != nullptr) {
            util::Result<bool> keep = evaluate_predicate(*where, made);
            if (!keep.ok()) {
              stop = std::move(keep).error();
              return false;
            }
            if (!*keep) return true;
          }
          if (!push_counted(out, reuse ? ResultRow(held) : std::move(fresh), budget).ok()) {
            fallback = true;
            return false;
          }
          return true;
        });
    if (cancel.cancelled()) return util::cancelled_error();
    // An error of the match, an item or the WHERE (whose order the rows made one clause after
    // the other fix) and rows that outgrow the memory send the query down those rows.
    if (!run.ok() || !stop.ok() || fallback) {
      pattern_steps = steps_before;
      note_plan("fallback");
      return Out();
    }
  }
  ResultSet result;
  result.rows = std::move(out);
  result.columns = std::move(columns);
  return Out(std::move(result));
}

}  // namespace mavel::cypher::executor
