// Grouped aggregation streamed from the match: each match adds to its group as it is made
// (counts, running sums and extremes, held distinct values and collected items), without a
// row per match; a grouping over budget hands the query back to the rows.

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

// A number or short text told apart by DISTINCT within one aggregate of one group.
struct SlotWords {
  size_t slot;
  ValueWords words;
  friend bool operator==(const SlotWords& a, const SlotWords& b) {
    return a.slot == b.slot && a.words == b.words;
  }
  template <typename H>
  friend H AbslHashValue(H h, const SlotWords& k) {
    return H::combine(std::move(h), k.slot, k.words);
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
      std::optional<SlotRead> read = SlotRead::compile(it.item->expression, pattern, names, &ex_);
      // A function of one value read from the match: the read, and the function applied to it.
      const auto* call = it.item->expression.as<ast::expr::FunctionCall>();
      const bool computed =
          !read && !row_path_only() && call != nullptr && is_value_function(*call);
      if (computed) {
        read = SlotRead::compile(call->args[0], pattern, names, &ex_);
        if (read && read->kind() == SlotRead::Kind::NodeVariable) read.reset();
      }
      key_fns_.push_back(computed && read ? call : nullptr);
      key_reads_.push_back(std::move(read));
      key_overlay_.push_back(overlay_.add(it.item->expression, pattern, names));
    }
    fn_values_.resize(key_fns_.size());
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
    const size_t group = keyed_group_of_view(view);
    if (branch != SIZE_MAX) branch_groups_[branch] = group;
    last_group_ = same_nodes ? group : SIZE_MAX;
    if (same_nodes) last_nodes_ = now_nodes_;
    return group;
  }

  // The group of the key read from the match `view`, made when it is new. A key of one value
  // finds the group of a connection type, of a short text, and of a short text a computed key
  // was given, from a memo of each once met.
  size_t keyed_group_of_view(const pattern_matching::MatchView& view) {
    const SlotRead& first = *key_reads_[0];
    if (n_keys_ != 1 || first.kind() == SlotRead::Kind::NodeVariable || row_path_only()) {
      key_.parts.clear();
      for (size_t k = 0; k < n_keys_; ++k) {
        const SlotRead& r = *key_reads_[k];
        key_values_[k] = key_value(k, view);
        key_.parts.push_back(r.kind() == SlotRead::Kind::NodeVariable
                                 ? KeyPart::of_node(view.node(r.position()))
                                 : KeyPart::of_value(key_values_[k]));
      }
      return group_of_key();
    }
    if (first.kind() == SlotRead::Kind::EdgeType && key_fns_[0] == nullptr) {
      const schema::EdgeData* data = ex_.graph.edge(view.node(first.position()));
      const interner::Symbol type = data == nullptr ? interner::Symbol() : data->connection_type;
      if (auto found = type_groups_.find(type.id()); found != type_groups_.end()) {
        return found->second;
      }
      key_values_[0] = Value::string(type.view());
      const size_t group = group_of_one_value();
      if (type_groups_.size() < kKeyMemo) type_groups_.try_emplace(type.id(), group);
      return group;
    }
    std::optional<ShortText> read_text;
    if (key_fns_[0] != nullptr) {
      const Value v = first.read(ex_.graph, view);
      read_text = short_text(v);
      if (read_text) {
        if (auto found = fn_groups_.find(*read_text); found != fn_groups_.end()) {
          return found->second;
        }
      }
      key_values_[0] = apply_value_function(*key_fns_[0], v);
    } else {
      key_values_[0] = first.read(ex_.graph, view);
    }
    const std::optional<ShortText> text = short_text(key_values_[0]);
    size_t group = SIZE_MAX;
    if (text) {
      if (auto found = text_groups_.find(*text); found != text_groups_.end()) {
        group = found->second;
      }
    }
    if (group == SIZE_MAX) {
      group = group_of_one_value();
      if (text && text_groups_.size() < kKeyMemo) text_groups_.try_emplace(*text, group);
    }
    if (read_text && fn_groups_.size() < kKeyMemo) fn_groups_.try_emplace(*read_text, group);
    return group;
  }

  // The group of the one key value in key_values_[0], made when it is new.
  size_t group_of_one_value() {
    key_.parts.clear();
    key_.parts.push_back(KeyPart::of_value(key_values_[0]));
    return group_of_key();
  }

  // The value of key k read from the match `view`: a computed key's function applied to the
  // value read, remembered for a short text read (a bounded number of them).
  Value key_value(size_t k, const pattern_matching::MatchView& view) {
    Value v = key_reads_[k]->read(ex_.graph, view);
    const ast::expr::FunctionCall* fn = key_fns_[k];
    if (fn == nullptr) return v;
    const std::optional<ShortText> text = short_text(v);
    if (!text) return apply_value_function(*fn, v);
    auto& memo = fn_values_[k];
    if (auto found = memo.find(*text); found != memo.end()) return found->second;
    Value out = apply_value_function(*fn, v);
    if (memo.size() < kKeyMemo) memo.try_emplace(*text, out);
    return out;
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
        // A number or a short text is told apart by its words, any other value by its key.
        const bool by_value =
            !node && (read != nullptr || agg.arg->as<ast::expr::Variable>() == nullptr);
        const std::optional<ValueWords> words =
            by_value && !row_path_only() ? value_words(v) : std::nullopt;
        if (words) {
          if (!seen_words_.insert(SlotWords{slot, *words}).second) return {};
        } else {
          KeyPart part = node              ? KeyPart::of_node(view.node(read->position()))
                         : read != nullptr ? KeyPart::of_value(std::move(v))
                                           : distinct_part(scratch_, *agg.arg, std::move(v));
          if (!seen_.insert(SlotKey{slot, std::move(part)}).second) return {};
        }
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
  util::SafeHashSet<SlotWords> seen_words_;  // count(DISTINCT): numbers and short texts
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
  // Keys computed by a function of one value read (is_value_function), by key: the call (none
  // where the key is the read itself) and its values for short texts read. A key of one value:
  // the groups of connection types, of short texts, and of the short texts a computed key
  // read. Each memo holds a bounded number.
  static constexpr size_t kKeyMemo = 4096;
  std::vector<const ast::expr::FunctionCall*> key_fns_;
  std::vector<util::SafeHashMap<ShortText, Value>> fn_values_;
  util::SafeHashMap<uint32_t, size_t> type_groups_;
  util::SafeHashMap<ShortText, size_t> text_groups_, fn_groups_;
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
