// RETURN and WITH: evaluate the items, group by the non-aggregate items when an item
// aggregates, and drop duplicate rows for DISTINCT.
//
// A plain node or relationship variable projected under a column name stays bound under
// that name (so WITH n AS m lets m be matched and read as a node), and grouping, DISTINCT and
// UNION tell two nodes apart by identity even when their titles are equal. A column computed
// from anything else is no longer a node or relationship under its name.

#include <algorithm>
#include <bit>
#include <compare>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "datatypes/values/exact_numbers.h"
#include "graph/cypher/executor/chain_conditions.h"
#include "graph/cypher/executor/column_top_k.h"
#include "graph/cypher/executor/comparison.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/list_text.h"
#include "graph/cypher/executor/numeric_expr.h"
#include "graph/cypher/executor/pattern_runner.h"
#include "graph/cypher/executor/projection_items.h"
#include "graph/cypher/executor/row_keys.h"
#include "graph/cypher/executor/running_aggregate.h"
#include "graph/cypher/executor/slot_condition.h"
#include "graph/cypher/executor/slot_read.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/pattern_matching/compiled.h"
#include "util/check.h"
#include "util/text_scan.h"

namespace mavel::cypher::executor {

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
// item, empty where an item is not such a read; with `computed`, arithmetic items too (read
// by try_read()).
std::vector<std::optional<SlotRead>> compile_items(const CypherExecutor& ex,
                                                   const std::vector<Item>& prepared,
                                                   const pattern_matching::Pattern& pattern,
                                                   const pattern_matching::BindingNames& names,
                                                   bool computed = false) {
  std::vector<std::optional<SlotRead>> reads;
  reads.reserve(prepared.size());
  for (const Item& it : prepared) {
    if (it.aggregate) {
      reads.emplace_back();
    } else if (computed) {
      reads.push_back(SlotRead::compile_computed(it.item->expression, pattern, names, ex));
    } else {
      reads.push_back(SlotRead::compile(it.item->expression, pattern, names, &ex));
    }
  }
  return reads;
}

// A WITH's WHERE that reads only the columns of the WITH's items and constants, compiled over
// the items' values: comparisons (other than =~) of columns and constants (literals, given
// parameters, their negations), and AND, OR and NOT of such. It is tested on the values the
// items computed for a row, before the row is made; none of its parts can fail, so it decides
// as the evaluation of the WHERE over the made row decides (a column reads as the last item
// of its name).
class ColumnWhere {
 public:
  static std::optional<ColumnWhere> compile(const CypherExecutor& ex, const ast::Predicate& where,
                                            const std::vector<Item>& prepared) {
    if (row_path_only()) return std::nullopt;
    ColumnWhere out;
    if (!out.add(ex, where, prepared, 0)) return std::nullopt;
    return out;
  }

  bool holds(const std::vector<Value>& values) const {
    return test(static_cast<uint32_t>(steps_.size() - 1), values);
  }
  // As holds(), item i's value being lane `l` of lanes[i] (of kind Null, Int or Float) for
  // every item the WHERE reads: two numbers compare by their raw numbers as the values do.
  bool holds_lanes(const std::vector<std::vector<NumericExpr::Lane>>& lanes, size_t l) const {
    return test_lanes(static_cast<uint32_t>(steps_.size() - 1), lanes, l);
  }
  // Whether the WHERE reads item `i`'s value.
  bool reads(size_t i) const {
    for (const Step& s : steps_) {
      if (s.op == Op::Compare &&
          (s.left.item == static_cast<int>(i) || s.right.item == static_cast<int>(i))) {
        return true;
      }
    }
    return false;
  }

 private:
  enum class Op : uint8_t { Compare, And, Or, Not };
  struct Term {
    int item = -1;  // the item whose value is read, or -1 for `constant`
    Value constant;
    // The constant as a lane (Null, or Other where it is no number of 64 bits).
    NumericExpr::Lane lane = NumericExpr::Lane::other();
  };
  struct Step {
    Op op;
    ast::ComparisonOp compare = ast::ComparisonOp::Equals;
    Term left, right;
    uint32_t a = 0, b = 0;  // And, Or, Not: the operands' steps
  };
  static constexpr int kMaxDepth = 32;

  static std::optional<Term> term(const CypherExecutor& ex, const ast::Expression& e,
                                  const std::vector<Item>& prepared) {
    const ast::Expression* at = &e;  // a constant, perhaps negated
    while (const auto* neg = at->as<ast::expr::Negate>()) at = neg->operand.get();
    if (at->kind() == ast::ExprKind::Literal || at->kind() == ast::ExprKind::Parameter) {
      util::Result<Value> v = ex.evaluate_expression(e, result::ResultRow());
      if (!v.ok()) return std::nullopt;
      Term t{-1, std::move(v).value()};
      t.lane = NumericExpr::lane_of(t.constant);
      return t;
    }
    const auto* v = e.as<ast::expr::Variable>();
    if (v == nullptr) return std::nullopt;
    int found = -1;
    for (size_t i = 0; i < prepared.size(); ++i) {
      if (prepared[i].column == v->name) found = static_cast<int>(i);
    }
    if (found < 0) return std::nullopt;
    return Term{found, Value::null()};
  }

  bool add(const CypherExecutor& ex, const ast::Predicate& p, const std::vector<Item>& prepared,
           int depth) {
    if (depth > kMaxDepth) return false;
    Step s{};
    switch (p.kind()) {
      case ast::PredKind::Comparison: {
        const auto* c = p.as<ast::pred::Comparison>();
        if (c->op == ast::ComparisonOp::RegexMatch) return false;
        std::optional<Term> l = term(ex, c->left, prepared);
        if (!l) return false;
        std::optional<Term> r = term(ex, c->right, prepared);
        if (!r) return false;
        s.op = Op::Compare;
        s.compare = c->op;
        s.left = std::move(*l);
        s.right = std::move(*r);
        break;
      }
      case ast::PredKind::And:
      case ast::PredKind::Or: {
        const bool is_and = p.kind() == ast::PredKind::And;
        const ast::Predicate& l =
            is_and ? *p.as<ast::pred::And>()->left : *p.as<ast::pred::Or>()->left;
        const ast::Predicate& r =
            is_and ? *p.as<ast::pred::And>()->right : *p.as<ast::pred::Or>()->right;
        if (!add(ex, l, prepared, depth + 1)) return false;
        s.a = static_cast<uint32_t>(steps_.size() - 1);
        if (!add(ex, r, prepared, depth + 1)) return false;
        s.b = static_cast<uint32_t>(steps_.size() - 1);
        s.op = is_and ? Op::And : Op::Or;
        break;
      }
      case ast::PredKind::Not:
        if (!add(ex, *p.as<ast::pred::Not>()->operand, prepared, depth + 1)) return false;
        s.a = static_cast<uint32_t>(steps_.size() - 1);
        s.op = Op::Not;
        break;
      default:
        return false;
    }
    steps_.push_back(std::move(s));
    return true;
  }

  static const Value& value_of(const Term& t, const std::vector<Value>& values) {
    return t.item < 0 ? t.constant : values[static_cast<size_t>(t.item)];
  }

  bool test(uint32_t at, const std::vector<Value>& values) const {
    const Step& s = steps_[at];
    switch (s.op) {
      case Op::Compare:
        return comparison_holds(s.compare, value_of(s.left, values), value_of(s.right, values));
      case Op::And:
        return test(s.a, values) && test(s.b, values);
      case Op::Or:
        return test(s.a, values) || test(s.b, values);
      case Op::Not:
        return !test(s.a, values);
    }
    return false;
  }

  bool test_lanes(uint32_t at, const std::vector<std::vector<NumericExpr::Lane>>& lanes,
                  size_t l) const {
    using Lane = NumericExpr::Lane;
    const Step& s = steps_[at];
    switch (s.op) {
      case Op::Compare: {
        const Lane& a = s.left.item >= 0 ? lanes[static_cast<size_t>(s.left.item)][l] : s.left.lane;
        const Lane& b =
            s.right.item >= 0 ? lanes[static_cast<size_t>(s.right.item)][l] : s.right.lane;
        if (a.kind == Lane::Kind::Float && b.kind == Lane::Kind::Float) {
          return order_holds(s.compare, a.f <=> b.f);
        }
        if (a.kind == Lane::Kind::Int && b.kind == Lane::Kind::Int) {
          return order_holds(s.compare, a.i <=> b.i);
        }
        if (a.kind == Lane::Kind::Float && b.kind == Lane::Kind::Int) {
          // (an integer a double holds exactly compares as that double)
          return order_holds(s.compare, values::int_is_exact_double(b.i)
                                            ? a.f <=> static_cast<double>(b.i)
                                            : 0 <=> values::compare_int_double(b.i, a.f));
        }
        if (a.kind == Lane::Kind::Int && b.kind == Lane::Kind::Float) {
          return order_holds(s.compare, values::int_is_exact_double(a.i)
                                            ? static_cast<double>(a.i) <=> b.f
                                            : values::compare_int_double(a.i, b.f));
        }
        auto value_of_lane = [&](const Term& t, const Lane& x) {
          if (t.item < 0) return t.constant;
          return x.kind == Lane::Kind::Int     ? Value::int64(x.i)
                 : x.kind == Lane::Kind::Float ? Value::float64(x.f)
                                               : Value::null();
        };
        return comparison_holds(s.compare, value_of_lane(s.left, a), value_of_lane(s.right, b));
      }
      case Op::And:
        return test_lanes(s.a, lanes, l) && test_lanes(s.b, lanes, l);
      case Op::Or:
        return test_lanes(s.a, lanes, l) || test_lanes(s.b, lanes, l);
      case Op::Not:
        return !test_lanes(s.a, lanes, l);
    }
    return false;
  }

  std::vector<Step> steps_;  // operands before their operators; the last is the whole
};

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
// name carries on); given the executor, arithmetic of one name's reads too (read by
// try_read()).
std::optional<SlotRead> order_key_read(const ast::Expression& e, const std::vector<Item>& prepared,
                                       const std::vector<std::optional<SlotRead>>& reads,
                                       const pattern_matching::Pattern& pattern,
                                       const pattern_matching::BindingNames& names,
                                       const CypherExecutor* ex = nullptr) {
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
  // The column binds the name again: only as the same node it had.
  auto rebound = [&](std::string_view variable) {
    const std::optional<size_t> i = last_item(variable);
    if (!i) return false;
    const Item& it = prepared[*i];
    return it.variable == nullptr || *it.variable != variable || !reads[*i] ||
           reads[*i]->kind() != SlotRead::Kind::NodeVariable;
  };
  std::string_view variable;
  if (const auto* p = e.as<ast::expr::PropertyAccess>()) {
    variable = p->variable;
  } else if (const auto* f = e.as<ast::expr::FunctionCall>();
             f != nullptr && f->args.size() == 1 && f->args[0].as<ast::expr::Variable>()) {
    variable = f->args[0].as<ast::expr::Variable>()->name;
  } else {
    if (ex == nullptr) return std::nullopt;
    std::optional<SlotRead> r = SlotRead::compile_computed(e, pattern, names, *ex);
    if (!r || rebound(r->name())) return std::nullopt;
    return r;
  }
  if (rebound(variable)) return std::nullopt;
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
  std::vector<std::optional<SlotRead>> item_reads =
      compile_items(*this, prepared, pattern, names, /*computed=*/true);
  std::vector<std::optional<SlotRead>> key_reads;
  bool direct = path_var.empty() && single_hops(pattern);
  for (size_t i = 0; i < prepared.size() && direct; ++i) {
    if (needed[i] && !item_reads[i]) direct = false;
  }
  for (size_t o = 0; o < order.items.size() && direct; ++o) {
    key_reads.push_back(
        order_key_read(order.items[o].expression, prepared, item_reads, pattern, names, this));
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
            for (size_t o = 0; o < key_reads.size(); ++o) {
              const SlotRead& read = *key_reads[o];
              if (read.kind() != SlotRead::Kind::Computed) {
                keys[o] = read.read(graph, view);
                continue;
              }
              std::optional<Value> key = read.try_read(graph, view);
              if (!key) {
                // (arithmetic the evaluator must decide: the rows order the matches)
                fallback = true;
                return false;
              }
              keys[o] = std::move(*key);
            }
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
  size_t empty_rows = 0;
  if (direct) {
    std::vector<KeptMatch> kept = columned ? std::move(*columned) : std::move(matches).take();
    out.reserve(kept.size());
    // The rows the SKIP drops are never read: where no item made for them could fail (the
    // items needed before the ordering plain slot reads, the others such that cannot fail),
    // they stand empty.
    size_t unread = order.skip;
    for (size_t i = 0; i < prepared.size() && unread > 0; ++i) {
      if (needed[i] && (!item_reads[i] || item_reads[i]->kind() == SlotRead::Kind::Computed)) {
        unread = 0;
      }
    }
    for (const KeptMatch& m : kept) {
      if (empty_rows < unread) {
        ++empty_rows;
        out.emplace_back();
        continue;
      }
      ResultRow row = rs.rows[m.input];
      merge_slots(*this, names, m.slots, row);
      MG_RETURN_IF_ERROR(project_items(*this, prepared, needed, 1, row, values, carried));
      out.push_back(std::move(row));
    }
  } else {
    out = std::move(heap).take();
  }
  for (size_t r = empty_rows; r < out.size(); ++r) {
    MG_RETURN_IF_ERROR(project_items(*this, prepared, needed, 0, out[r], values, carried));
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
  const std::vector<std::optional<SlotRead>> reads =
      compile_items(*this, prepared, pattern, names, true);
  // A WHERE over the items' columns alone is tested on their values, before the row is made.
  const std::optional<ColumnWhere> column_where =
      where == nullptr ? std::nullopt : ColumnWhere::compile(*this, *where, prepared);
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
  // Under a compiled WHERE, the slot reads it does not read (which cannot fail) wait for the
  // matches it keeps.
  std::vector<uint8_t> late(prepared.size(), 0);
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
  // The matches of one node a block at a time (for_each_node_block): each computed item is
  // computed for the block at once (its lanes), the others read per match as before.
  std::vector<std::vector<NumericExpr::Lane>> item_lanes(prepared.size());
  SlotRead::ComputedBlock computed;
  bool in_block = false;
  size_t lane_at = 0;
  std::vector<uint32_t> one_slot(1);
  const pattern_matching::MatchView block_view(pattern, names, one_slot, graph);
  // The lanes of a block a WITH's WHERE keeps, the block's rows in its type's table, and the
  // items the WHERE reads.
  std::vector<uint32_t> lane_kept, block_rows;
  std::vector<uint8_t> where_reads(prepared.size(), 0);
  for (size_t i = 0; i < prepared.size() && column_where; ++i) {
    where_reads[i] = column_where->reads(i);
  }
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
      late[i] = column_where && way[i] == kSlot && reads[i]->kind() != SlotRead::Kind::Computed &&
                !column_where->reads(i);
    }
    // Item i read from the match; false where the evaluation must decide.
    auto read_slot = [&](size_t i, const pattern_matching::MatchView& view) {
      std::optional<Value> v;
      if (in_block && !item_lanes[i].empty()) {
        const NumericExpr::Lane& l = item_lanes[i][lane_at];
        switch (l.kind) {
          case NumericExpr::Lane::Kind::Null:
            v = Value::null();
            break;
          case NumericExpr::Lane::Kind::Int:
            v = Value::int64(l.i);
            break;
          case NumericExpr::Lane::Kind::Float:
            v = Value::float64(l.f);
            break;
          case NumericExpr::Lane::Kind::Other:
            v = reads[i]->try_read_node(graph, view.node(reads[i]->position()));
            break;
        }
      } else {
        v = reads[i]->try_read(graph, view);
      }
      if (!v) return false;
      values[i] = std::move(*v);
      carried[i].kind = Carried::Kind::None;
      if (reads[i]->kind() == SlotRead::Kind::NodeVariable) {
        carried[i].kind = Carried::Kind::Node;
        carried[i].node = view.node(reads[i]->position());
      }
      return true;
    };
    auto on_match = [&](const pattern_matching::MatchView& view, bool) {
      if (overlay_fits) {
        overlay.set_view(&view);
        match_reads = &overlay;
      }
      for (size_t i = 0; i < prepared.size(); ++i) {
        if (way[i] == kSlot) {
          if (late[i] || read_slot(i, view)) continue;
          // Two texts joined: the evaluation decides, over the rows.
          fallback = true;
          return false;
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
      if (column_where) {
        if (!column_where->holds(values)) return true;
        for (size_t i = 0; i < prepared.size(); ++i) {
          if (late[i]) read_slot(i, view);  // (a plain read, which always has a value)
        }
      }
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
      if (where != nullptr && !column_where) {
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
    };
    // Whether the WHERE keeps the node of lane `l` of the block, or the node cannot be passed
    // over on its lanes (a lane of kind Other): the WHERE then decides over the match.
    auto lane_passes = [&](size_t l) {
      for (size_t i = 0; i < prepared.size(); ++i) {
        if (!item_lanes[i].empty() && item_lanes[i][l].kind == NumericExpr::Lane::Kind::Other) {
          return true;
        }
      }
      return column_where->holds_lanes(item_lanes, l);
    };
    // Where every item is read from the match and some are computed, one node of a type under
    // one input row is matched a block at a time.
    bool computes = false;
    for (size_t i = 0; i < prepared.size(); ++i) {
      computes = computes || (way[i] == kSlot && reads[i]->kind() == SlotRead::Kind::Computed &&
                              reads[i]->reads_node());
    }
    std::optional<bool> walked;
    if (computes && !merged && !whole && rs.rows.size() == 1) {
      // Where every item is read from the match and the WITH's WHERE reads only computed
      // items, a block's nodes are tested on their lanes before any is made into a row: no
      // item of a node can then fail (a lane of kind Other, which the evaluation may have to
      // decide, goes through the match as before), so a node the WHERE drops is passed over.
      bool lanes_where = column_where.has_value();
      for (size_t i = 0; i < prepared.size() && lanes_where; ++i) {
        const bool lanes = way[i] == kSlot && reads[i]->kind() == SlotRead::Kind::Computed;
        lanes_where = way[i] == kSlot && (lanes || !where_reads[i]);
      }
      MG_ASSIGN_OR_RETURN(
          walked,
          for_each_node_block(*this, pattern, filter, row, [&](const uint32_t* nodes, size_t n) {
            // (the nodes of one type: their rows in its table)
            block_rows.resize(n);
            for (size_t j = 0; j < n; ++j) block_rows[j] = graph.locate(nodes[j])->row;
            for (size_t i = 0; i < prepared.size(); ++i) {
              if (way[i] != kSlot || reads[i]->kind() != SlotRead::Kind::Computed) {
                continue;
              }
              item_lanes[i].resize(n);
              reads[i]->read_computed_many(graph, nodes, n, computed, item_lanes[i].data(),
                                           block_rows.data());
            }
            in_block = true;
            if (lanes_where) {
              lane_kept.resize(n);
              size_t kept_lanes = 0;
              for (size_t l = 0; l < n; ++l) {
                if (lane_passes(l)) lane_kept[kept_lanes++] = static_cast<uint32_t>(l);
              }
              for (size_t k = 0; k < kept_lanes; ++k) {
                lane_at = lane_kept[k];
                one_slot[0] = nodes[lane_at];
                if (!on_match(block_view, false)) return false;
              }
              return true;
            }
            for (lane_at = 0; lane_at < n; ++lane_at) {
              one_slot[0] = nodes[lane_at];
              if (!on_match(block_view, false)) return false;
            }
            return true;
          }));
      in_block = false;
      if (walked) note_plan(lanes_where ? "node-blocks,lanes-where" : "node-blocks");
    }
    util::Status run = walked ? util::Status::Ok()
                              : for_each_planned_match(*this, runner, row, plan.rest(), merged,
                                                       path_var, scratch, on_match);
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
