#include "graph/cypher/executor/column_top_k.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "graph/cypher/executor/numeric_expr.h"
#include "graph/cypher/executor/slot_condition.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/filtering_methods/filtering_methods.h"
#include "graph/io_operations/memory.h"
#include "graph/pattern_matching/compiled.h"

namespace mavel::cypher::executor {

using values::Value;

namespace {

// Where one ORDER BY key of a node of the type is read from.
struct KeyColumn {
  enum class Mode : uint8_t {
    Floats,    // a column of doubles: the raw numbers
    Ints,      // a column of int64s: the raw numbers
    Cells,     // any other column: its values in place
    Absent,    // no column: Null for every node
    Id,        // the node's id
    Title,     // the node's title
    Type,      // the node's type: one text for every node of the type
    Computed,  // arithmetic of the node's reads: computed a block at a time
  };
  Mode mode = Mode::Absent;
  const schema::Column* column = nullptr;
  schema::Column::NumberView numbers;
  Value type_name;                 // Type: the text every node reads
  const SlotRead* read = nullptr;  // Computed: the read
};

std::optional<KeyColumn> key_column(const schema::DirGraph& graph, interner::Symbol type,
                                    const SlotRead& read) {
  KeyColumn k;
  switch (read.kind()) {
    case SlotRead::Kind::NodeProperty: {
      const std::optional<interner::Symbol> name = interner::Symbol::find(read.property());
      const schema::NodeColumns* table = graph.node_table(type);
      const int32_t c = name && table != nullptr ? table->column_of(*name) : -1;
      if (c < 0) return k;
      k.column = &table->column(static_cast<uint32_t>(c));
      k.numbers = k.column->numbers();
      k.mode = k.numbers.kind == schema::Column::NumberView::Kind::Floats ? KeyColumn::Mode::Floats
               : k.numbers.kind == schema::Column::NumberView::Kind::Ints ? KeyColumn::Mode::Ints
                                                                          : KeyColumn::Mode::Cells;
      return k;
    }
    case SlotRead::Kind::NodeId:
      k.mode = KeyColumn::Mode::Id;
      return k;
    case SlotRead::Kind::NodeTitle:
    case SlotRead::Kind::NodeVariable:
      k.mode = KeyColumn::Mode::Title;
      return k;
    case SlotRead::Kind::NodeType:
      k.mode = KeyColumn::Mode::Type;
      k.type_name = Value::string(type.view());
      return k;
    case SlotRead::Kind::Computed:
      if (!read.reads_node()) return std::nullopt;
      k.mode = KeyColumn::Mode::Computed;
      k.read = &read;
      return k;
    default:
      return std::nullopt;
  }
}

// A first key as the threshold test reads it: a raw number of a typed column, or a value in
// place.
struct FirstKey {
  bool null = true;
  double f = 0;
  int64_t i = 0;
  const Value* value = nullptr;  // the modes read in place; nullptr reads as Null
};

const Value& null_value() {
  static const Value v = Value::null();
  return v;
}

// -1, 0 or 1 as `a` compares with `b` (the same mode) by value: Null before everything, then
// the numbers, or compare_values for values in place.
int compare_first(KeyColumn::Mode mode, const FirstKey& a, const FirstKey& b) {
  if (mode == KeyColumn::Mode::Floats || mode == KeyColumn::Mode::Ints) {
    if (a.null || b.null) return a.null == b.null ? 0 : a.null ? -1 : 1;
    if (mode == KeyColumn::Mode::Floats) return a.f < b.f ? -1 : b.f < a.f ? 1 : 0;
    return a.i < b.i ? -1 : b.i < a.i ? 1 : 0;
  }
  const std::partial_ordering c = filtering_methods::compare_values(
      a.value != nullptr ? *a.value : null_value(), b.value != nullptr ? *b.value : null_value());
  return c == std::partial_ordering::less ? -1 : c == std::partial_ordering::greater ? 1 : 0;
}

using Lane = NumericExpr::Lane;

// -1, 0 or 1 as the computed key `l` (`other` its value where it is of kind Other) compares
// with `t` by value, as compare_values orders them: the raw numbers where both are of one kind.
int compare_lane(const Lane& l, const Value* other, const Value& t) {
  if (l.kind == Lane::Kind::Float && t.kind() == Value::Kind::Float64) {
    const double b = t.as_float64();
    return l.f < b ? -1 : b < l.f ? 1 : 0;
  }
  if (l.kind == Lane::Kind::Int && t.kind() == Value::Kind::Int64) {
    const int64_t b = t.as_int64();
    return l.i < b ? -1 : b < l.i ? 1 : 0;
  }
  const Value v = l.kind == Lane::Kind::Float                      ? Value::float64(l.f)
                  : l.kind == Lane::Kind::Int                      ? Value::int64(l.i)
                  : l.kind == Lane::Kind::Null || other == nullptr ? Value::null()
                                                                   : *other;
  const std::partial_ordering c = filtering_methods::compare_values(v, t);
  return c == std::partial_ordering::less ? -1 : c == std::partial_ordering::greater ? 1 : 0;
}

// The first of the computed keys from `i` to `n` that does not come after `t` (in the order,
// `Asc` or not) on its raw number alone: `n` when there is none. Only a number of the kind of
// `t` is passed over.
template <bool Asc>
size_t skip_lanes_after(const Lane* lanes, size_t i, size_t n, const Value& t) {
  if (t.kind() == Value::Kind::Float64) {
    const double b = t.as_float64();
    for (; i < n; ++i) {
      const Lane& l = lanes[i];
      if (l.kind != Lane::Kind::Float || (Asc ? !(l.f > b) : !(l.f < b))) return i;
    }
  } else if (t.kind() == Value::Kind::Int64) {
    const int64_t b = t.as_int64();
    for (; i < n; ++i) {
      const Lane& l = lanes[i];
      if (l.kind != Lane::Kind::Int || (Asc ? !(l.i > b) : !(l.i < b))) return i;
    }
  }
  return i;
}

// The kinds of number computed keys were seen to take.
struct LaneKinds {
  bool floats = false, ints = false, inexact = false;
};

// Puts the computed keys lanes[0..n) (of nodes[0..n)) through the total order test `check`:
// the numbers by their kinds (the test depends on the kinds seen alone, `seen`), any other
// value as it is (its value then in `others`). False where they no longer compare as a total
// order or the evaluator must decide one.
[[gnu::noinline]] bool lanes_ordered(const SlotRead& read, const schema::DirGraph& graph,
                                     const uint32_t* nodes, size_t n, const Lane* lanes,
                                     Value* others, TotalOrderCheck& check, LaneKinds& seen) {
  constexpr int64_t kExact = int64_t{1} << 53;
  const LaneKinds had = seen;
  for (size_t i = 0; i < n; ++i) {
    const Lane& l = lanes[i];
    switch (l.kind) {
      case Lane::Kind::Null:
        break;
      case Lane::Kind::Float:
        if (std::isnan(l.f)) return false;
        seen.floats = true;
        break;
      case Lane::Kind::Int:
        seen.ints = true;
        if (l.i > kExact || l.i < -kExact) seen.inexact = true;
        break;
      case Lane::Kind::Other: {
        std::optional<Value> v = read.try_read_node(graph, nodes[i]);
        if (!v || !check.add(*v)) return false;
        others[i] = std::move(*v);
        break;
      }
    }
  }
  if (seen.floats && !had.floats && !check.add(Value::float64(0))) return false;
  if (seen.ints && !had.ints && !check.add(Value::int64(0))) return false;
  return !(seen.inexact && !had.inexact && !check.add(Value::int64(kExact + 1)));
}

// The best nodes so far, at most `keep`, in a heap whose front comes last.
class KeptNodes {
 public:
  KeptNodes(std::span<const ast::OrderItem> order, size_t keep, uint64_t memory_figure)
      : order_(order), keep_(keep), budget_(memory_figure) {}

  bool full() const { return heap_.size() >= keep_; }
  const std::vector<Value>& front_keys() const { return heap_.front().keys; }
  // Whether keys `keys` at position `pos` come before the front.
  bool before_front(const std::vector<Value>& keys, uint64_t pos) const {
    return before(keys, pos, heap_.front().keys, heap_.front().pos);
  }
  // Keeps the node; false when it does not fit in memory.
  bool add(std::vector<Value> keys, uint64_t pos, uint32_t slot) {
    const uint64_t bytes = sizeof(Entry) + keys.size() * sizeof(Value);
    if (!budget_.add(bytes)) return false;
    Entry e{pos, slot, std::move(keys)};
    if (full()) {
      std::pop_heap(heap_.begin(), heap_.end(), cmp());
      budget_.release(bytes);
      heap_.back() = std::move(e);
    } else {
      heap_.push_back(std::move(e));
    }
    std::push_heap(heap_.begin(), heap_.end(), cmp());
    return true;
  }
  std::vector<uint32_t> take() && {
    std::sort_heap(heap_.begin(), heap_.end(), cmp());
    std::vector<uint32_t> out;
    out.reserve(heap_.size());
    for (const Entry& e : heap_) out.push_back(e.slot);
    return out;
  }

 private:
  struct Entry {
    uint64_t pos;
    uint32_t slot;
    std::vector<Value> keys;
  };
  bool before(const std::vector<Value>& a, uint64_t pa, const std::vector<Value>& b,
              uint64_t pb) const {
    const int c = compare_order_keys(order_, a.data(), b.data());
    return c < 0 || (c == 0 && pa < pb);
  }
  struct Cmp {
    const KeptNodes* self;
    bool operator()(const Entry& a, const Entry& b) const {
      return self->before(a.keys, a.pos, b.keys, b.pos);
    }
  };
  Cmp cmp() const { return Cmp{this}; }

  std::span<const ast::OrderItem> order_;
  size_t keep_;
  io_operations::GrowthBudget budget_;
  std::vector<Entry> heap_;
};

constexpr size_t kBlock = 1024;

// The first of the nodes from `i` to `n` (rows `rows`) whose first key, a number of `values`
// (present as `view` says), does not come after `t` in the order (`Asc` or not): it ties with
// the front of the full heap or comes before it, or it is NaN. `n` when there is none.
template <bool Asc, typename T>
size_t skip_after(const schema::Column::NumberView& view, const T* values, const uint32_t* rows,
                  size_t i, size_t n, bool t_null, T t) {
  for (; i < n; ++i) {
    const uint32_t at = rows[i];
    if (view.has(at)) {
      const T v = values[at];
      // Null comes first: a number comes after a null front in ascending order only.
      if (t_null ? !Asc : (Asc ? !(v > t) : !(v < t))) return i;
    } else if (t_null || Asc) {
      return i;
    }
  }
  return n;
}

size_t skip_after(const schema::Column::NumberView& view, bool floats, bool asc,
                  const uint32_t* rows, size_t i, size_t n, bool t_null, double tf, int64_t ti) {
  if (floats) {
    return asc ? skip_after<true>(view, view.floats, rows, i, n, t_null, tf)
               : skip_after<false>(view, view.floats, rows, i, n, t_null, tf);
  }
  return asc ? skip_after<true>(view, view.ints, rows, i, n, t_null, ti)
             : skip_after<false>(view, view.ints, rows, i, n, t_null, ti);
}

}  // namespace

std::optional<std::vector<uint32_t>> column_candidates(const schema::DirGraph& graph,
                                                       const pattern_matching::NodePattern& node,
                                                       const Params& params) {
  namespace pm = pattern_matching::internal;
  if (row_path_only() || !node.node_type || !node.properties || node.properties->empty()) {
    return std::nullopt;
  }
  pm::CompiledNode head;
  head.filter = pm::compile_node_filter(node, params);
  if (head.filter.never) return std::vector<uint32_t>();
  if (!head.filter.type || pm::listed_candidates(graph, node, head, params)) return std::nullopt;
  const interner::Symbol type = *head.filter.type;
  const schema::NodeColumns* table = graph.node_table(type);
  // Per condition: its column (null for the id, the title, or a property no node of the type
  // holds), and whether it compares an integer or float column's raw numbers with a number of
  // the same kind (an equality of one value).
  struct Test {
    const pm::Condition* condition = nullptr;
    const schema::Column* column = nullptr;
    schema::Column::NumberView numbers;
    bool raw_ints = false, raw_floats = false;
  };
  std::vector<Test> tests;
  for (const pm::Condition& c : head.filter.conditions) {
    Test t;
    t.condition = &c;
    if (c.field == pm::Condition::Field::Property) {
      const int32_t at = table != nullptr ? table->column_of(c.property) : -1;
      // No node of the type holds the property: no node passes.
      if (at < 0) return std::vector<uint32_t>();
      t.column = &table->column(static_cast<uint32_t>(at));
      t.numbers = t.column->numbers();
      if (c.any_of == nullptr && c.expected != nullptr) {
        using K = schema::Column::NumberView::Kind;
        t.raw_ints = t.numbers.kind == K::Ints && c.expected->kind() == Value::Kind::Int64;
        t.raw_floats = t.numbers.kind == K::Floats && c.expected->kind() == Value::Kind::Float64;
      }
    }
    tests.push_back(t);
  }
  // The matcher's test of one value (the node lacks the field when `actual` is null).
  auto holds = [](const pm::Condition& c, const Value* actual) {
    if (actual == nullptr || c.expected == nullptr) return false;
    if (c.any_of != nullptr) return c.any_of->contains(*actual);
    return c.cross_numeric ? filtering_methods::values_equal(*actual, *c.expected)
                           : *actual == *c.expected;
  };
  std::vector<uint32_t> out;
  Value scratch;
  graph.for_each_live_node(type, [&](uint32_t i) {
    const uint32_t row = graph.locate(i)->row;
    for (const Test& t : tests) {
      const pm::Condition& c = *t.condition;
      bool ok;
      if (t.raw_ints) {
        ok = t.numbers.has(row) && t.numbers.ints[row] == c.expected->as_int64();
      } else if (t.raw_floats) {
        ok = t.numbers.has(row) && t.numbers.floats[row] == c.expected->as_float64();
      } else if (t.column != nullptr) {
        ok = holds(c, t.column->read(row, scratch));
      } else {
        const schema::NodeData* n = graph.node(i);
        ok = holds(c, c.field == pm::Condition::Field::Id ? &n->id : &n->title);
      }
      if (!ok) return;
    }
    out.push_back(i);
  });
  return out;
}

util::Result<std::optional<bool>> for_each_node_block(
    const CypherExecutor& ex, const pattern_matching::Pattern& pattern,
    const ast::Predicate* filter, const ResultRow& row,
    absl::FunctionRef<bool(const uint32_t* nodes, size_t n)> f) {
  using Out = std::optional<bool>;
  if (row_path_only() || pattern.elements.size() != 1) return Out();
  const auto* node = std::get_if<pattern_matching::NodePattern>(&pattern.elements[0]);
  if (node == nullptr || !node->variable || !node->node_type) return Out();
  const std::string& var = *node->variable;
  // A name the input row holds fixes or hides the node: the matcher's way.
  if (row.node(var) != nullptr || row.edge(var) != nullptr || row.path(var) != nullptr ||
      row.value(var) != nullptr) {
    return Out();
  }
  std::unique_ptr<SlotCondition> condition;
  if (filter != nullptr) {
    condition = SlotCondition::compile(ex, *filter, var, true);
    if (condition == nullptr) return Out();
  }
  const schema::DirGraph& graph = ex.graph;
  pattern_matching::internal::CompiledNode head;
  head.filter = pattern_matching::internal::compile_node_filter(*node, ex.params);
  if (!head.filter.never && !head.filter.type) return Out();
  if (condition != nullptr) condition->reset();
  std::vector<uint32_t> block(kBlock);
  std::vector<uint8_t> pass(kBlock);
  size_t filled = 0;
  bool cancelled = false;
  auto flush = [&]() -> bool {
    if (ex.cancel.tick(filled)) {
      cancelled = true;
      return false;
    }
    size_t n = std::exchange(filled, 0);
    if (condition != nullptr && n > 0) {
      condition->holds_many(block.data(), n, pass.data());
      size_t w = 0;
      for (size_t i = 0; i < n; ++i) {
        if (pass[i]) block[w++] = block[i];
      }
      n = w;
    }
    return n == 0 || f(block.data(), n);
  };
  bool go = true;
  auto add = [&](uint32_t s) {
    block[filled++] = s;
    if (filled == kBlock) go = flush();
    return go;
  };
  if (!node->properties || node->properties->empty()) {
    // The type's list, as the matcher walks it: the live nodes still of the type.
    if (!head.filter.never) graph.for_each_live_node(*head.filter.type, add);
  } else if (std::optional<std::vector<uint32_t>> found =
                 column_candidates(graph, *node, ex.params)) {
    for (size_t i = 0; i < found->size() && go; ++i) add((*found)[i]);
  } else {
    pattern_matching::internal::for_each_candidate(graph, *node, head, ex.params, add);
  }
  if (go && filled > 0) go = flush();
  if (cancelled || ex.cancel.cancelled()) return util::cancelled_error();
  return Out(go);
}

util::Result<ColumnTopK> column_top_k(const CypherExecutor& ex,
                                      const pattern_matching::Pattern& pattern,
                                      const ast::Predicate* filter, const ResultRow& row,
                                      std::span<const ast::OrderItem> order,
                                      std::span<const SlotRead> keys, size_t keep) {
  ColumnTopK out;
  if (row_path_only() || pattern.elements.size() != 1 || keys.empty() ||
      keys.size() != order.size()) {
    return out;
  }
  const auto* node = std::get_if<pattern_matching::NodePattern>(&pattern.elements[0]);
  if (node == nullptr || !node->variable || !node->node_type) return out;
  const std::string& var = *node->variable;
  // A name the input row holds fixes or hides the node: the matcher's way.
  if (row.node(var) != nullptr || row.edge(var) != nullptr || row.path(var) != nullptr ||
      row.value(var) != nullptr) {
    return out;
  }
  std::unique_ptr<SlotCondition> condition;
  if (filter != nullptr) {
    condition = SlotCondition::compile(ex, *filter, var, true);
    if (condition == nullptr) return out;
  }
  const schema::DirGraph& graph = ex.graph;
  pattern_matching::internal::CompiledNode head;
  head.filter = pattern_matching::internal::compile_node_filter(*node, ex.params);
  if (!head.filter.never && !head.filter.type) return out;
  std::vector<KeyColumn> columns;
  for (const SlotRead& k : keys) {
    if (k.kind() == SlotRead::Kind::Case || k.position() != 0) return out;
    std::optional<KeyColumn> c =
        head.filter.type ? key_column(graph, *head.filter.type, k) : KeyColumn{};
    if (!c) return out;
    columns.push_back(*c);
  }
  note_plan("column-top-k");
  if (condition != nullptr) condition->reset();

  const KeyColumn& first = columns[0];
  const bool ascending = order[0].ascending;
  KeptNodes kept(order, keep, ex.memory_figure);
  std::vector<TotalOrderCheck> checks(columns.size());
  bool fallback = false;
  // The first key of the front of the heap, once it is full.
  FirstKey threshold;
  auto set_threshold = [&] {
    const Value& v = kept.front_keys()[0];
    threshold = FirstKey{};
    threshold.value = &v;
    threshold.null = v.is_null();
    if (v.kind() == Value::Kind::Float64) threshold.f = v.as_float64();
    if (v.kind() == Value::Kind::Int64) threshold.i = v.as_int64();
  };
  // The keys of a node that ties with the front or comes before it; its later keys go
  // through the total order test here.
  // Appends them to `values`.
  auto read_keys_to = [&](uint32_t slot, std::vector<Value>& values) {
    const size_t at = values.size();
    for (const SlotRead& k : keys) {
      if (k.kind() != SlotRead::Kind::Computed) {
        values.push_back(k.read(graph, slot));
        continue;
      }
      std::optional<Value> v = k.try_read_node(graph, slot);
      if (!v) {
        // (arithmetic the evaluator must decide: the rows order the matches)
        fallback = true;
        return;
      }
      values.push_back(std::move(*v));
    }
    for (size_t j = 1; j < keys.size(); ++j) {
      if (!checks[j].add(values[at + j])) fallback = true;
    }
  };
  auto read_keys = [&](uint32_t slot) {
    std::vector<Value> values;
    values.reserve(keys.size());
    read_keys_to(slot, values);
    return values;
  };
  // Where the rows kept are a large share of the nodes read, every match's keys (match after
  // match) and node are kept instead, and the first `keep` selected once all are read: a
  // selection of the keep-th and a sort of those before it cost less than a heap of them.
  bool select = false;
  auto choose = [&](size_t nodes) { select = keep > kBlock && keep >= nodes / 8; };
  std::vector<Value> all_keys;
  std::vector<uint32_t> all_nodes;
  io_operations::GrowthBudget all_budget(ex.memory_figure);
  const uint64_t all_bytes = keys.size() * sizeof(Value) + 2 * sizeof(uint32_t);

  // The block's nodes (`filled` of them) and their rows in the type's table.
  std::vector<uint32_t> block(kBlock), rows(kBlock);
  size_t filled = 0;
  std::vector<uint8_t> pass(kBlock);
  uint64_t pos = 0;
  bool cancelled = false;
  Value scratch;
  // A computed first key: the block's keys, the values of those of kind Other, and what the
  // block's evaluation works in.
  std::vector<Lane> lanes;
  std::vector<Value> others;
  SlotRead::ComputedBlock computed;
  if (first.mode == KeyColumn::Mode::Computed) {
    lanes.resize(kBlock);
    others.resize(kBlock);
  }
  LaneKinds seen;
  // Reads the keys of the block's nodes that pass the condition; false to stop.
  auto flush = [&]() -> bool {
    if (ex.cancel.tick(filled)) {
      cancelled = true;
      return false;
    }
    size_t n = std::exchange(filled, 0);
    for (size_t i = 0; i < n; ++i) rows[i] = graph.locate(block[i])->row;
    if (condition != nullptr && n > 0) {
      condition->holds_many(block.data(), n, pass.data());
      size_t w = 0;
      for (size_t i = 0; i < n; ++i) {
        if (pass[i]) {
          block[w] = block[i];
          rows[w++] = rows[i];
        }
      }
      n = w;
    }
    const bool raw = first.mode == KeyColumn::Mode::Floats || first.mode == KeyColumn::Mode::Ints;
    const bool lane_keys = first.mode == KeyColumn::Mode::Computed;
    if (lane_keys && n > 0) {
      first.read->read_computed_many(graph, block.data(), n, computed, lanes.data(), rows.data());
      if (!lanes_ordered(*first.read, graph, block.data(), n, lanes.data(), others.data(),
                         checks[0], seen)) {
        fallback = true;
        return false;
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (lane_keys && keep > 0 && kept.full()) {
        // The nodes whose computed keys come after the front go by on their numbers alone.
        const size_t next = ascending
                                ? skip_lanes_after<true>(lanes.data(), i, n, *threshold.value)
                                : skip_lanes_after<false>(lanes.data(), i, n, *threshold.value);
        pos += next - i;
        i = next;
        if (i == n) break;
      }
      if (raw && keep > 0 && kept.full()) {
        // The nodes that come after the front go by on their raw numbers alone.
        const size_t next =
            skip_after(first.numbers, first.mode == KeyColumn::Mode::Floats, ascending, rows.data(),
                       i, n, threshold.null, threshold.f, threshold.i);
        pos += next - i;
        i = next;
        if (i == n) break;
      }
      const uint32_t slot = block[i];
      const uint32_t at = rows[i];
      FirstKey key;
      const Value* v = nullptr;
      switch (first.mode) {
        case KeyColumn::Mode::Floats:
          if (first.numbers.has(at)) {
            key.null = false;
            key.f = first.numbers.floats[at];
            if (std::isnan(key.f)) fallback = true;
          }
          break;
        case KeyColumn::Mode::Ints:
          if (first.numbers.has(at)) {
            key.null = false;
            key.i = first.numbers.ints[at];
          }
          break;
        case KeyColumn::Mode::Absent:
          break;
        case KeyColumn::Mode::Type:
          // (the same text for every node: it ties with the front, never reads as Null)
          v = &first.type_name;
          break;
        case KeyColumn::Mode::Cells:
          v = first.column->read(at, scratch);
          break;
        case KeyColumn::Mode::Id:
          v = &graph.node(slot)->id;
          break;
        case KeyColumn::Mode::Title:
          v = &graph.node(slot)->title;
          break;
        case KeyColumn::Mode::Computed:
          // (already through the total order test)
          break;
      }
      if (v != nullptr && !checks[0].add(*v)) fallback = true;
      key.value = v;
      if (fallback) return false;
      const uint64_t p = pos++;
      if (keep == 0) continue;
      if (select) {
        read_keys_to(slot, all_keys);
        if (fallback || !all_budget.add(all_bytes)) {
          fallback = true;
          return false;
        }
        all_nodes.push_back(slot);
        continue;
      }
      if (kept.full()) {
        const int c = lane_keys ? compare_lane(lanes[i], &others[i], *threshold.value)
                                : compare_first(first.mode, key, threshold);
        const int placed = ascending ? c : -c;
        if (placed > 0) continue;
        std::vector<Value> values = read_keys(slot);
        if (fallback) return false;
        if (placed == 0 && !kept.before_front(values, p)) continue;
        if (!kept.add(std::move(values), p, slot)) fallback = true;
      } else {
        std::vector<Value> values = read_keys(slot);
        if (fallback || !kept.add(std::move(values), p, slot)) fallback = true;
      }
      if (fallback) return false;
      if (kept.full()) set_threshold();
    }
    return true;
  };
  bool go = true;
  if (!node->properties || node->properties->empty()) {
    // The type's list, as the matcher walks it: the live nodes still of the type.
    if (!head.filter.never) {
      choose(graph.type_node_count(*head.filter.type));
      graph.for_each_live_node(*head.filter.type, [&](uint32_t s) {
        block[filled++] = s;
        if (filled == kBlock) go = flush();
        return go;
      });
    }
  } else {
    if (std::optional<std::vector<uint32_t>> found = column_candidates(graph, *node, ex.params)) {
      choose(found->size());
      for (size_t i = 0; i < found->size() && go; ++i) {
        block[filled++] = (*found)[i];
        if (filled == kBlock) go = flush();
      }
    } else {
      pattern_matching::internal::for_each_candidate(graph, *node, head, ex.params,
                                                     [&](uint32_t s) {
                                                       block[filled++] = s;
                                                       if (filled == kBlock) go = flush();
                                                       return go;
                                                     });
    }
  }
  if (go && filled > 0) flush();
  if (cancelled || ex.cancel.cancelled()) return util::cancelled_error();
  if (fallback) {
    out.outcome = ColumnTopK::Outcome::Fallback;
    return out;
  }
  out.outcome = ColumnTopK::Outcome::Done;
  out.matches = pos;
  if (!select) {
    out.nodes = std::move(kept).take();
    return out;
  }
  // Ties go by match order: the order is total.
  const size_t width = keys.size(), n = all_nodes.size(), k = std::min(keep, n);
  auto before = [&](uint32_t a, uint32_t b) {
    const int c = compare_order_keys(order, &all_keys[a * width], &all_keys[b * width]);
    return c < 0 || (c == 0 && a < b);
  };
  std::vector<uint32_t> at(n);
  for (uint32_t i = 0; i < n; ++i) at[i] = i;
  if (k < n)
    std::nth_element(at.begin(), at.begin() + static_cast<std::ptrdiff_t>(k), at.end(), before);
  at.resize(k);
  std::sort(at.begin(), at.end(), before);
  if (ex.cancel.cancelled()) return util::cancelled_error();
  out.nodes.reserve(k);
  for (const uint32_t i : at) out.nodes.push_back(all_nodes[i]);
  return out;
}

}  // namespace mavel::cypher::executor
