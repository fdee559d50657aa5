// The chain aggregation: preparing a query, the dense sweeps over the connection slots, the
// values, the groups and their rows (chain_aggregator.h says how it works).

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <compare>
#include <cstring>
#include <numeric>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "datatypes/values/exact_numbers.h"
#include "graph/cypher/executor/chain_aggregator.h"
#include "graph/cypher/executor/chain_sweep.h"
#include "graph/cypher/executor/comparison.h"
#include "graph/cypher/executor/strategy_report.h"
#include "util/work_count.h"

namespace mavel::cypher::executor::chain {

std::optional<size_t> ChainAggregator::node_at(std::string_view name) const {
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i]->variable && *nodes_[i]->variable == name) return i;
  }
  return std::nullopt;
}

bool ChainAggregator::names_edge(std::string_view name) const {
  for (const EdgePattern* e : edges_) {
    if (e->variable && *e->variable == name) return true;
  }
  return false;
}

// The hop whose connection all `names` name (at least one), or nothing.
std::optional<size_t> ChainAggregator::one_edge(const std::vector<std::string>& names) const {
  std::optional<size_t> at;
  for (const std::string& n : names) {
    std::optional<size_t> here;
    for (size_t h = 0; h < edges_.size(); ++h) {
      if (edges_[h]->variable && *edges_[h]->variable == n) here = h;
    }
    if (!here || (at && *at != *here)) return std::nullopt;
    at = here;
  }
  return at;
}

// The one node position all `names` name (0 for none), or nothing when they name an edge,
// a name outside the pattern or nodes at several positions.
std::optional<size_t> ChainAggregator::one_position(const std::vector<std::string>& names) const {
  std::optional<size_t> at;
  for (const std::string& n : names) {
    std::optional<size_t> here = node_at(n);
    if (!here || (at && *at != *here)) return std::nullopt;
    at = here;
  }
  return at ? at : std::optional<size_t>(0);
}

// Plain hops between nodes, every name once (a repeated name joins, which per-node vectors
// cannot express), no empty type names (left to the matcher's own rules).
bool ChainAggregator::prepare_pattern() {
  std::vector<const std::string*> names;
  auto fresh = [&](const std::optional<std::string>& name) {
    if (!name) return true;
    for (const std::string* seen : names) {
      if (*seen == *name) return false;
    }
    names.push_back(&*name);
    return true;
  };
  for (const NodePattern* n : nodes_) {
    if (n == nullptr || !fresh(n->variable)) return false;
    if (n->node_type && n->node_type->empty()) return false;
  }
  for (const EdgePattern* e : edges_) {
    if (e == nullptr || e->var_length || !fresh(e->variable)) return false;
    if (e->connection_type && e->connection_type->empty()) return false;
  }
  return nodes_.size() == edges_.size() + 1;
}

bool ChainAggregator::prepare_conditions(const ast::Predicate* filter) {
  conditions_.assign(nodes_.size(), {});
  edge_conditions_.assign(edges_.size(), {});
  if (filter == nullptr) return true;
  for (const ast::Predicate* c : conjuncts(*filter)) {
    std::vector<std::string> names;
    if (!names_read(*c, ex_.params, names)) return false;
    if (names.empty()) {
      constant_conditions_.push_back(c);
      continue;
    }
    std::optional<size_t> at = one_position(names);
    if (!at) {
      std::optional<size_t> hop = one_edge(names);
      if (!hop) return false;
      edge_conditions_[*hop].push_back(c);
      edge_conditions_any_ = true;
      continue;
    }
    conditions_[*at].push_back(c);
  }
  return true;
}

bool ChainAggregator::prepare_item(const ast::ReturnItem& item) {
  std::string column = item.alias ? *item.alias : expression_to_string(item.expression);
  const ast::Expression& e = item.expression;
  std::vector<std::string> names;
  if (is_aggregate_expression(e)) {
    const auto* call = e.as<ast::expr::FunctionCall>();
    if (call == nullptr || call->distinct || call->args.size() != 1) return false;
    const std::optional<RunningFn> fn = running_fn(call->name);
    if (!fn) return false;
    const ast::Expression& arg = call->args[0];
    const auto* v = arg.as<ast::expr::Variable>();
    const bool element = arg.kind() == ast::ExprKind::Star ||
                         (v != nullptr && (node_at(v->name) || names_edge(v->name)));
    if (*fn == RunningFn::Count && element) {
      // bound in every match: counts them all
      aggs_.push_back({*fn, nullptr, 0, column, expression_to_string(e), -1, {}});
    } else {
      if (arg.kind() == ast::ExprKind::Star) return false;
      // An argument of the compiled forms (other than a plain property read) is computed
      // without the general evaluation; one not of them is evaluated where nothing in it can
      // fail.
      std::optional<NumericExpr> program;
      if (arg.kind() != ast::ExprKind::PropertyAccess && !row_path_only()) {
        program = NumericExpr::compile(arg, ex_.params);
      }
      if (program) {
        names.push_back(program->name());
      } else if (!names_read(arg, ex_.params, names)) {
        return false;
      }
      std::optional<size_t> at = one_position(names);
      std::optional<size_t> hop;
      // A connection's value: gathered over its hop's connections.
      if (!at) hop = one_edge(names);
      if (!at && !hop) return false;
      AggPlan plan{*fn,
                   &arg,
                   at.value_or(0),
                   column,
                   expression_to_string(e),
                   hop ? static_cast<int>(*hop) : -1,
                   at ? make_read(arg) : NodeRead{}};
      if (program) {
        plan.program = std::make_shared<const NumericExpr>(std::move(*program));
        if (!compile_program(plan, at.has_value())) {
          // (a condition not compiled: the evaluation decides, where it cannot fail)
          plan.program.reset();
          names.clear();
          if (!names_read(arg, ex_.params, names)) return false;
        }
      }
      aggs_.push_back(std::move(plan));
    }
  } else {
    if (!names_read(e, ex_.params, names) || names.empty()) return false;
    std::optional<size_t> at = one_position(names);
    if (!at || (key_at_opt_ && *key_at_opt_ != *at)) return false;
    key_at_opt_ = at;
    const bool node = e.kind() == ast::ExprKind::Variable;
    own_groups_ |= node;
    keys_.push_back({&e, column, node, make_read(e)});
  }
  columns_.push_back(std::move(column));
  return true;
}

bool ChainAggregator::prepare(const ast::Predicate* filter,
                              std::span<const ast::ReturnItem> items) {
  if (!prepare_pattern() || !prepare_conditions(filter)) return false;
  for (const ast::ReturnItem& item : items) {
    if (!prepare_item(item)) return false;
  }
  if (aggs_.empty()) return false;
  // A repeated column name keeps one of its values by the projection's own rules.
  for (size_t i = 0; i < columns_.size(); ++i) {
    for (size_t j = i + 1; j < columns_.size(); ++j) {
      if (columns_[i] == columns_[j]) return false;
    }
  }
  for (const NodePattern* n : nodes_) {
    node_filters_.push_back(pattern_matching::internal::compile_node_filter(*n, ex_.params));
  }
  for (const EdgePattern* e : edges_) {
    edge_filters_.push_back(pattern_matching::internal::compile_edge_filter(*e, ex_.params));
  }
  // Without keys, the values are best gathered where the first of them is read, and counts
  // alone in the middle, where the two ends' sweeps meet.
  key_at_ = key_at_opt_ ? *key_at_opt_ : edges_.size() / 2;
  if (!key_at_opt_) {
    for (const AggPlan& a : aggs_) {
      if (a.arg != nullptr) {
        key_at_ = a.hop >= 0 ? static_cast<size_t>(a.hop) : a.at;
        break;
      }
    }
  }
  // Counts of every match over one hop alone may be read at either end: at the one with tests
  // of its own, so that a walk from there may count the other end's nodes (countable_end).
  if (!key_at_opt_ && edges_.size() == 1 &&
      std::all_of(aggs_.begin(), aggs_.end(), [](const AggPlan& a) { return a.arg == nullptr; })) {
    auto tested = [&](size_t at) {
      const ElementFilter& f = node_filters_[at];
      return !conditions_[at].empty() || f.has_properties || !f.conditions.empty();
    };
    if (tested(1) && !tested(0)) key_at_ = 1;
  }
  edge_symbols_.assign(aggs_.size(), std::nullopt);
  for (size_t a = 0; a < aggs_.size(); ++a) {
    AggPlan& agg = aggs_[a];
    if (agg.hop < 0) continue;
    need_ids_ = true;
    const size_t hop = static_cast<size_t>(agg.hop);
    agg.at = hop < key_at_ ? hop + 1 : hop;
    if (const auto* p = agg.arg->as<ast::expr::PropertyAccess>()) {
      edge_symbols_[a] = interner::Symbol::find(p->property);
    }
  }
  // The suffix counts at the key position serve the groups (which key nodes have matches),
  // the counts of every match and the values gathered from the start end; values gathered
  // from the last end alone are weighed there by the prefixes.
  key_suffixes_ = !keys_.empty();
  for (const AggPlan& a : aggs_) key_suffixes_ |= a.arg == nullptr || from_start(a);
  edge_quick_.assign(edges_.size(), {});
  edge_verdicts_.assign(edges_.size(), {});
  for (size_t h = 0; h < edges_.size(); ++h) {
    for (const ast::Predicate* c : edge_conditions_[h])
      edge_quick_[h].push_back(quick_condition(*c));
  }
  return true;
}

void ChainAggregator::note_order(std::span<const ast::OrderItem> order, size_t keep) {
  order_ = order;
  keep_ = keep;
  if (keys_.empty()) return;
  for (const KeyPlan& k : keys_) {
    // A node orders by its title, which two groups may share.
    if (k.node) return;
    bool covered = false;
    for (const ast::OrderItem& o : order) {
      const auto* v = o.expression.as<ast::expr::Variable>();
      covered |= v != nullptr && v->name == k.column;
    }
    if (!covered) return;
  }
  any_order_ = true;
}

// True when the key values of the groups compare as a total order, column by column: Nulls
// with values of one kind among texts, booleans and integers, or with floats other than NaN
// and zero (the groups' floats differ, so no two tie; 0.0 and -0.0 share a group whose value
// shown is the first met's). Two groups then never tie under an ORDER BY of every key
// column, so their order before it does not matter.
bool ChainAggregator::keys_totally_ordered() {
  for (size_t g = 0; g < group_count(); ++g) fill_keys(g);
  const std::span<const Value> all(group_keys_);
  for (size_t k = 0; k < keys_.size() && k < group_keys_.size(); ++k) {
    bool floats = true;
    for (size_t at = k; at < all.size() && floats; at += keys_.size()) {
      const Value& x = all[at];
      floats = x.is_null() || (x.kind() == Value::Kind::Float64 && !std::isnan(x.as_float64()) &&
                               x.as_float64() != 0);
    }
    if (!floats && !totally_ordered(all.subspan(k), keys_.size())) return false;
  }
  return true;
}

// An element nothing can pass: no match.
bool ChainAggregator::impossible() const {
  for (const ElementFilter& f : node_filters_) {
    if (f.never) return true;
    if (f.type && g_.type_node_count(*f.type) == 0) return true;
  }
  for (const ElementFilter& f : edge_filters_) {
    if (f.never) return true;
  }
  return false;
}

// The nodes that pass each position's tests; false where a condition fails on one of them.
bool ChainAggregator::take_rows(const ResultSet& rs) {
  if (rs.rows.size() == 1 && rs.rows.front().is_blank()) return true;
  const std::optional<std::string>& start = nodes_[0]->variable;
  if (!start) return false;
  std::vector<uint32_t> bound;
  for (const ResultRow& row : rs.rows) {
    const uint32_t* n = row.node(*start);
    if (n == nullptr || row.edge(*start) != nullptr || row.path(*start) != nullptr) return false;
    // A value under the start's name reads as the node's title, or the items would read it.
    if (const Value* p = row.value(*start)) {
      const schema::NodeData* node = g_.node(*n);
      if (node == nullptr || !(*p == node_to_map_value(*node))) return false;
    }
    for (size_t i = 1; i < nodes_.size(); ++i) {
      const std::optional<std::string>& name = nodes_[i]->variable;
      if (name && (row.node(*name) || row.value(*name) || row.edge(*name) || row.path(*name))) {
        return false;
      }
    }
    for (const EdgePattern* e : edges_) {
      if (e->variable && (row.node(*e->variable) || row.value(*e->variable) ||
                          row.edge(*e->variable) || row.path(*e->variable))) {
        return false;
      }
    }
    bound.push_back(*n);
  }
  bound_starts_ = std::move(bound);
  return true;
}

util::Result<bool> ChainAggregator::make_masks() {
  testing::work().chain_steps += slots_ * nodes_.size();
  pass_.assign(nodes_.size(), std::vector<uint8_t>(slots_, 0));
  const ElementFilter& first = node_filters_[0];
  if (bound_starts_) {
    // Bound by the rows: each node once, where its first row stands, counted per row.
    start_rows_.assign(slots_, 0);
    for (uint32_t v : *bound_starts_) {
      if (v >= slots_ || !pattern_matching::internal::node_index_passes(g_, v, first)) continue;
      if (start_rows_[v]++ == 0) starts_.push_back(v);
    }
  } else if (first.type && !first.has_properties && first.conditions.empty()) {
    // A type alone: its list in order, as the matcher takes its candidates.
    starts_.reserve(g_.type_node_count(*first.type));
    g_.for_each_live_node(*first.type, [&](uint32_t v) { starts_.push_back(v); });
  } else {
    auto matcher = pattern_matching::PatternExecutor::make_lightweight_with_params(g_, std::nullopt,
                                                                                   ex_.params);
    starts_ = matcher.find_matching_nodes(*nodes_[0]);
  }
  // A position whose conditions left a list of its nodes (narrow()) takes its mask from it.
  auto narrowed = [&](size_t i) -> const std::vector<uint32_t>* {
    return i < narrowed_.size() && narrowed_[i] ? &*narrowed_[i] : nullptr;
  };
  for (uint32_t v : narrowed(0) != nullptr ? *narrowed(0) : starts_) pass_[0][v] = 1;
  if (few_starts()) return false;
  bool ok = true;
  if (narrowed(0) == nullptr) {
    MG_ASSIGN_OR_RETURN(ok, mask_conditions(0));
    if (!ok) return false;
  }
  for (size_t i = 1; i < nodes_.size(); ++i) {
    const ElementFilter& f = node_filters_[i];
    std::vector<uint8_t>& pass = pass_[i];
    const bool type_alone = !f.has_properties && f.conditions.empty();
    if (const std::vector<uint32_t>* list = narrowed(i)) {
      for (uint32_t v : *list) pass[v] = 1;
    } else if (f.type && !type_alone && property_conditions(f)) {
      mask_by_columns(f, &pass, nullptr);
    } else if (f.type) {
      g_.for_each_live_node(*f.type, [&](uint32_t v) {
        pass[v] = type_alone || pattern_matching::internal::node_index_passes(g_, v, f);
      });
    } else {
      for (uint32_t v = 0; v < slots_; ++v) {
        pass[v] = pattern_matching::internal::node_index_passes(g_, v, f) ? 1 : 0;
      }
    }
    if (ex_.cancel.tick(slots_ / 64 + 1)) return util::cancelled_error();
  }
  for (size_t i = 1; i < nodes_.size(); ++i) {
    if (narrowed(i) != nullptr) continue;
    MG_ASSIGN_OR_RETURN(ok, mask_conditions(i));
    if (!ok) return false;
  }
  return true;
}

// True when every condition of the element reads a stored property (none the id or title).
bool ChainAggregator::property_conditions(const ElementFilter& f) {
  return std::all_of(f.conditions.begin(), f.conditions.end(), [](const auto& c) {
    return c.field == pattern_matching::internal::Condition::Field::Property;
  });
}

// Marks the live nodes of the element's type that meet its conditions (in `pass`, or listed
// in type-list order in `list`), each condition's column found once for the type: the
// matcher's test of a node, without a name lookup per node.
void ChainAggregator::mask_by_columns(const ElementFilter& f, std::vector<uint8_t>* pass,
                                      std::vector<uint32_t>* list) const {
  const schema::NodeColumns* table = g_.node_table(*f.type);
  std::vector<const schema::Column*> columns;
  // values_equal against a value that is not a number is plain equality: no call per node.
  std::vector<uint8_t> plain;
  for (const auto& c : f.conditions) {
    const int32_t at = table == nullptr ? -1 : table->column_of(c.property);
    columns.push_back(at < 0 ? nullptr : &table->column(static_cast<uint32_t>(at)));
    plain.push_back(!c.cross_numeric || (c.expected != nullptr && !c.expected->is_number()));
  }
  // (a number of a typed column is read into `scratch`: no value is made for a cell)
  Value scratch;
  g_.for_each_live_node(*f.type, [&](uint32_t v) {
    const schema::NodeData::Locator* loc = g_.locate(v);
    bool holds = loc != nullptr;
    for (size_t k = 0; holds && k < columns.size(); ++k) {
      const auto& c = f.conditions[k];
      const Value* actual = columns[k] != nullptr ? columns[k]->read(loc->row, scratch) : nullptr;
      if (actual == nullptr || c.expected == nullptr) {
        holds = false;
      } else if (c.any_of != nullptr) {
        holds = c.any_of->contains(*actual);
      } else {
        holds = plain[k] != 0 ? *actual == *c.expected
                              : filtering_methods::values_equal(*actual, *c.expected);
      }
    }
    if (pass != nullptr) (*pass)[v] = holds ? 1 : 0;
    if (list != nullptr && holds) list->push_back(v);
  });
}

// True when making the matches from the start candidates costs less than the sweeps (the
// candidates as the matcher picks them: by type, map or binding; a WHERE condition on the
// start does not narrow the matcher's walk, which may then start from the other end): the
// hops are walked from the starts as the matcher would walk them (a node reached k times is
// extended k times), counting the connections read, and given up on once they pass a share
// of what the sweeps read (the matcher pays several times a sweep's cost per connection).
bool ChainAggregator::few_starts() const {
  // On a small store either way is quick: the sweeps then serve every shape alike.
  constexpr uint32_t kSmallStore = 1 << 16;
  if (edges_.empty() || g_.edge_count() < kSmallStore) return false;
  const auto& graph = g_.graph();
  const double rounds = static_cast<double>((edges_.size() + 1) / 2);
  const double limit = static_cast<double>(g_.edge_count()) * rounds / 16;
  if (static_cast<double>(starts_.size()) >= limit) return false;
  double walked = 0;
  absl::flat_hash_map<uint32_t, double> level, next;
  for (uint32_t v : starts_) {
    level[v] += 1;
    if (static_cast<double>(level.size()) >= limit) return false;
  }
  for (size_t hop = 0; hop < edges_.size(); ++hop) {
    next.clear();
    const EdgeDirection dir = edges_[hop]->direction;
    const ElementFilter& f = edge_filters_[hop];
    const ElementFilter& far_filter = node_filters_[hop + 1];
    auto walk = [&](uint32_t from, double times, bool incoming) {
      for (uint32_t e = incoming ? graph.first_in_edge(from) : graph.first_out_edge(from);
           e != stable_graph::kNoIndex;
           e = incoming ? graph.next_in_edge(e) : graph.next_out_edge(e)) {
        walked += times;
        if (walked >= limit) return false;
        if (!pattern_matching::internal::edge_passes(graph.linked_edge(e), f)) continue;
        const stable_graph::Endpoints ends = graph.linked_endpoints(e);
        const uint32_t far = incoming ? ends.source : ends.target;
        if (pattern_matching::internal::node_index_passes(g_, far, far_filter)) next[far] += times;
      }
      return true;
    };
    for (const auto& [v, times] : level) {
      if (dir != EdgeDirection::Incoming && !walk(v, times, false)) return false;
      if (dir != EdgeDirection::Outgoing && !walk(v, times, true)) return false;
    }
    level.swap(next);
  }
  return true;
}

// Clears the nodes of position i that fail one of its WHERE conditions.
util::Result<bool> ChainAggregator::mask_conditions(size_t i) {
  if (conditions_[i].empty()) return true;
  std::vector<uint8_t>& pass = pass_[i];
  testing::work().chain_steps += slots_;
  compile_conditions(i);
  if (std::all_of(compiled_[i].begin(), compiled_[i].end(),
                  [](const auto& c) { return c != nullptr; })) {
    // Compiled tests never fail: each is run over blocks of the passing slots at once.
    constexpr size_t kBlock = 4096;
    std::vector<uint32_t> block(kBlock);
    std::vector<uint8_t> verdict(kBlock);
    const std::vector<std::shared_ptr<SlotCondition>>& tests = compiled_[i];
    auto flush = [&](size_t n) {
      for (size_t c = 0; c < tests.size() && n > 0; ++c) {
        tests[c]->holds_many(block.data(), n, verdict.data());
        size_t kept = 0;
        for (size_t k = 0; k < n; ++k) {
          const uint32_t v = block[k];
          pass[v] = verdict[k];
          block[kept] = v;
          kept += verdict[k];
        }
        n = kept;
      }
      return !ex_.cancel.tick(kBlock);
    };
    size_t n = 0;
    for (uint32_t v = 0; v < slots_; ++v) {
      block[n] = v;
      n += pass[v] != 0 ? 1 : 0;
      if (n == kBlock) {
        if (!flush(n)) return util::cancelled_error();
        n = 0;
      }
    }
    if (n > 0 && !flush(n)) return util::cancelled_error();
    return true;
  }
  for (uint32_t v = 0; v < slots_; ++v) {
    if (pass[v] == 0) continue;
    if (ex_.cancel.tick()) return util::cancelled_error();
    MG_ASSIGN_OR_RETURN(int holds, conditions_hold(i, v));
    if (holds < 0) return false;  // the rows report it where a match holds the node
    pass[v] = static_cast<uint8_t>(holds);
  }
  return true;
}

void ChainAggregator::compile_conditions(size_t i) {
  if (quick_.empty()) {
    quick_.resize(nodes_.size());
    compiled_.resize(nodes_.size());
  }
  if (!quick_[i].empty()) return;
  for (const ast::Predicate* c : conditions_[i]) {
    quick_[i].push_back(quick_condition(*c));
    compiled_[i].push_back(nodes_[i]->variable
                               ? SlotCondition::compile(ex_, *c, *nodes_[i]->variable, true)
                               : nullptr);
  }
}

util::Result<int> ChainAggregator::conditions_hold(size_t i, uint32_t slot) {
  if (conditions_[i].empty()) return 1;
  compile_conditions(i);
  for (size_t k = 0; k < quick_[i].size(); ++k) {
    const std::optional<Quick>& quick = quick_[i][k];
    bool holds = false;
    if (SlotCondition* compiled = compiled_[i][k].get()) {
      holds = compiled->holds(slot);
    } else if (quick) {
      MG_ASSIGN_OR_RETURN(Value x, read_node(quick->node_read, i, slot));
      holds = quick->holds(x);
    } else {
      scratch_.node_bindings.clear();
      scratch_.node_bindings.insert_or_assign(*nodes_[i]->variable, slot);
      util::Result<bool> r = ex_.evaluate_predicate(*conditions_[i][k], scratch_);
      if (ex_.cancel.cancelled()) return util::cancelled_error();
      if (!r.ok()) return -1;
      holds = *r;
    }
    if (!holds) return 0;
  }
  return 1;
}

namespace {
// A condition's property as read from a connection: stored (not its type), by its name.
void set_edge_name(auto& q) {
  const auto* p = q.read->template as<ast::expr::PropertyAccess>();
  q.edge_stored = p->property != "connection_type" && p->property != "type";
  if (q.edge_stored) q.edge_name = interner::Symbol::find(p->property);
}

// What min and max read of a stored number: its double where that orders as the values do.
enum ExtremeKind : uint8_t { kNothing = 0, kFloat = 1, kInt = 2, kOther = 3 };

// The kind of the number `column` holds at `row`, its double in `key` for a float or an int:
// kOther for NaN, -0.0, an integer past 2^53 and any value that is not a number.
[[gnu::always_inline]] inline uint8_t extreme_key(const schema::Column& column, uint32_t row,
                                                  double& key) {
  constexpr int64_t kExact = int64_t{1} << 53;
  return column.visit(row, [&](const auto& x) -> uint8_t {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, double>) {
      if (std::isnan(x) || (x == 0 && std::signbit(x))) return kOther;
      key = x;
      return kFloat;
    } else if constexpr (std::is_same_v<T, int64_t>) {
      if (x > kExact || x < -kExact) return kOther;
      key = static_cast<double>(x);
      return kInt;
    } else if constexpr (std::is_same_v<T, schema::Column::Absent>) {
      return kNothing;
    } else {
      return kOther;
    }
  });
}
}  // namespace

// A condition that compares a property of the node with a constant, or tests it for Null:
// the property is read straight from the store and compared as the WHERE compares.
std::optional<ChainAggregator::Quick> ChainAggregator::quick_condition(
    const ast::Predicate& c) const {
  using Op = ast::ComparisonOp;
  if (const auto* n = c.as<ast::pred::IsNull>()) {
    if (n->expr.kind() != ast::ExprKind::PropertyAccess) return std::nullopt;
    Quick q;
    q.read = &n->expr;
    q.kind = Quick::Kind::IsNull;
    q.node_read = make_read(n->expr);
    set_edge_name(q);
    return q;
  }
  if (const auto* n = c.as<ast::pred::IsNotNull>()) {
    if (n->expr.kind() != ast::ExprKind::PropertyAccess) return std::nullopt;
    Quick q;
    q.read = &n->expr;
    q.kind = Quick::Kind::IsNotNull;
    q.node_read = make_read(n->expr);
    set_edge_name(q);
    return q;
  }
  const auto* cmp = c.as<ast::pred::Comparison>();
  if (cmp == nullptr || cmp->op == Op::RegexMatch) return std::nullopt;
  auto constant = [](const ast::Expression& e) {
    return e.kind() == ast::ExprKind::Literal || e.kind() == ast::ExprKind::Parameter;
  };
  const bool left = cmp->left.kind() == ast::ExprKind::PropertyAccess && constant(cmp->right);
  const bool right = cmp->right.kind() == ast::ExprKind::PropertyAccess && constant(cmp->left);
  if (!left && !right) return std::nullopt;
  util::Result<Value> k = ex_.evaluate_expression(left ? cmp->right : cmp->left, ResultRow{});
  if (!k.ok()) return std::nullopt;
  Quick q;
  q.read = left ? &cmp->left : &cmp->right;
  q.op = cmp->op;
  q.constant = std::move(k).value();
  q.read_left = left;
  q.node_read = make_read(*q.read);
  set_edge_name(q);
  return q;
}

bool ChainAggregator::Quick::holds(const Value& x) const {
  if (kind == Kind::IsNull) return x.is_null();
  if (kind == Kind::IsNotNull) return !x.is_null();
  const Value& a = read_left ? x : constant;
  const Value& b = read_left ? constant : x;
  return comparison_holds(op, a, b);
}

// The passes over the connection slots the sweeps are to make: the rounds that carry the
// counts, one per connection value gathered, one per hop a node value is carried over.
size_t ChainAggregator::slot_passes() const {
  const size_t last = nodes_.size() - 1;
  size_t passes = 0;
  for (size_t r = 1; r <= std::max(key_at_, last - key_at_); ++r) {
    const bool fwd = r <= key_at_;
    const bool back = r <= last - key_at_ && (key_suffixes_ || r < last - key_at_);
    if (!fwd && !back) break;
    passes += r == 1 && fwd && bound_starts_ ? 2 : 1;
  }
  std::vector<uint8_t> carried(nodes_.size(), 0);
  for (const AggPlan& a : aggs_) {
    if (a.arg == nullptr) continue;
    if (a.hop >= 0) ++passes;
    carried[a.at] = 1;
  }
  for (size_t at = 0; at < nodes_.size(); ++at) {
    if (carried[at] != 0) passes += at > key_at_ ? at - key_at_ : key_at_ - at;
  }
  return passes;
}

// Lists every hop's connections that pass its tests, WHERE conditions of its connection
// included, in one pass over the connection slots: where a hop has such conditions, the sweeps
// read these lists only, and the pass over the slots stays free of the conditions' test.
util::Status ChainAggregator::list_all_hops() const {
  const auto& graph = g_.graph();
  hop_lists_.assign(edges_.size(), {});
  hop_ids_.assign(edges_.size(), {});
  hop_listed_.assign(edges_.size(), 1);
  auto visit = [&](uint32_t e) {
    const auto& data = graph.linked_edge(e);
    for (size_t h = 0; h < edges_.size(); ++h) {
      if (!hop_ok(h, data, e)) continue;
      hop_lists_[h].push_back(graph.linked_endpoints(e));
      if (need_ids_) hop_ids_[h].push_back(e);
    }
  };
  testing::work().chain_steps += g_.edge_slot_count();
  if (!for_each_connection_polled(graph, ex_.cancel, visit)) return util::cancelled_error();
  lists_made_ = true;
  return util::Status::Ok();
}

// Zeroes the entries of nodes that fail position `at`'s tests, and notes a count that
// saturated.
void ChainAggregator::keep_passing(size_t at, std::vector<uint64_t>& v) {
  const std::vector<uint8_t>& pass = pass_[at];
  testing::work().chain_steps += slots_;
  bool full = false;
  for (size_t i = 0; i < slots_; ++i) {
    v[i] = pass[i] != 0 ? v[i] : 0;
    full |= v[i] == UINT64_MAX;
  }
  saturated_ |= full;
}

// The values as doubles that order as they do, where every one present is a number whose
// double is exact; empty otherwise.
std::vector<double> order_keys(const std::vector<Value>& values) {
  constexpr int64_t kExact = int64_t{1} << 53;
  std::vector<double> keys(values.size(), 0.0);
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    if (v.is_null()) continue;
    if (v.kind() == Value::Kind::Float64) {
      keys[i] = v.as_float64();
    } else if (v.kind() == Value::Kind::Int64 && v.as_int64() <= kExact &&
               v.as_int64() >= -kExact) {
      keys[i] = static_cast<double>(v.as_int64());
    } else {
      return {};
    }
  }
  return keys;
}

// The prefix counts of every position up to the key position and the suffix counts of every
// position from it on.
util::Status ChainAggregator::count_prefixes_and_suffixes() {
  const size_t last = nodes_.size() - 1;
  prefixes_.assign(nodes_.size(), {});
  suffixes_.assign(nodes_.size(), {});
  prefixes_[0].assign(pass_[0].begin(), pass_[0].end());
  if (bound_starts_) {
    for (size_t v = 0; v < slots_; ++v) prefixes_[0][v] *= start_rows_[v];
  }
  suffixes_[last].assign(pass_[last].begin(), pass_[last].end());
  // Round r takes the prefixes one hop on to position r and the suffixes back to last - r, in
  // one sweep while both still have a hop to go.
  for (size_t r = 1; r <= std::max(key_at_, last - key_at_); ++r) {
    const bool fwd = r <= key_at_;
    const bool back = r <= last - key_at_ && (key_suffixes_ || r < last - key_at_);
    if (!fwd && !back) break;
    if (r == 1 && g_.edge_slot_count() < (size_t{1} << 31)) {
      // (an end the walk counted has its counts beside it already)
      const bool pre_counted = fwd && counted_end_ == 0;
      const bool suf_counted = back && counted_end_ == last;
      auto take_counted = [&](std::vector<uint64_t>& into, size_t at) {
        into.assign(end_counts_.begin(), end_counts_.end());
        keep_passing(at, into);
      };
      if (pre_counted) take_counted(prefixes_[1], 1);
      if (suf_counted) take_counted(suffixes_[last - 1], last - 1);
      // (the start's mask counts each start once: not so for starts bound by several rows)
      MG_RETURN_IF_ERROR(first_round(fwd && !bound_starts_ && !pre_counted, back && !suf_counted));
      if (fwd && bound_starts_) {
        prefixes_[1].assign(slots_, 0);
        const std::vector<uint64_t>& from = prefixes_[0];
        std::vector<uint64_t>& into = prefixes_[1];
        MG_RETURN_IF_ERROR(sweep(0, true, [&](uint32_t near, uint32_t far) {
          into[far] = saturating_add(into[far], from[near]);
        }));
        keep_passing(1, into);
      }
      continue;
    }
    std::vector<uint64_t>* pre = fwd ? &prefixes_[r] : nullptr;
    std::vector<uint64_t>* suf = back ? &suffixes_[last - r] : nullptr;
    if (pre != nullptr) pre->assign(slots_, 0);
    if (suf != nullptr) suf->assign(slots_, 0);
    const std::vector<uint64_t>& pre_from = prefixes_[fwd ? r - 1 : 0];
    const std::vector<uint64_t>& suf_from = suffixes_[back ? last - r + 1 : last];
    auto add_pre = [&](uint32_t near, uint32_t far) {
      (*pre)[far] = saturating_add((*pre)[far], pre_from[near]);
    };
    auto add_suf = [&](uint32_t near, uint32_t far) {
      (*suf)[far] = saturating_add((*suf)[far], suf_from[near]);
    };
    if (fwd && back) {
      MG_RETURN_IF_ERROR(sweep_two(r - 1, true, add_pre, last - r, false, add_suf));
    } else if (fwd) {
      MG_RETURN_IF_ERROR(sweep(r - 1, true, add_pre));
    } else {
      MG_RETURN_IF_ERROR(sweep(last - r, false, add_suf));
    }
    if (pre != nullptr) keep_passing(r, *pre);
    if (suf != nullptr) keep_passing(last - r, *suf);
  }
  return util::Status::Ok();
}

// Where a count saturated, the counts of position `at` again, as doubles (rounded, but of the
// right size; a node with matches never counts 0), for the sums and averages to weigh by.
util::Status ChainAggregator::wide_counts(size_t at, bool from_start) {
  if (wide(at, from_start) != nullptr) return util::Status::Ok();
  size_t i = from_start ? 0 : nodes_.size() - 1;
  std::vector<double> now(slots_, 0.0), next;
  const bool bound = from_start && bound_starts_;
  // (an end the walk counted starts beside it, from its exact counts, below 2^32)
  const bool counted = i == counted_end_ && i != at;
  if (counted) i = from_start ? 1 : i - 1;
  for (size_t v = 0; v < slots_; ++v) {
    if (pass_[i][v] == 0) continue;
    now[v] = counted ? static_cast<double>(end_counts_[v])
             : bound ? static_cast<double>(start_rows_[v])
                     : 1.0;
  }
  while (i != at) {
    const size_t to = from_start ? i + 1 : i - 1;
    next.assign(slots_, 0.0);
    MG_RETURN_IF_ERROR(sweep(from_start ? i : to, from_start,
                             [&](uint32_t near, uint32_t far) { next[far] += now[near]; }));
    for (size_t v = 0; v < slots_; ++v) {
      if (pass_[to][v] == 0) next[v] = 0;
    }
    now.swap(next);
    i = to;
  }
  wide_.push_back({at, from_start, std::move(now)});
  return util::Status::Ok();
}

const std::vector<double>* ChainAggregator::wide(size_t at, bool from_start) const {
  for (const Wide& w : wide_) {
    if (w.at == at && w.from_start == from_start) return &w.counts;
  }
  return nullptr;
}

// The first round starts from the ends' tests alone: it reads the byte masks and adds into
// 32-bit counts (one hop reaches a node at most twice per connection, and there are fewer
// than 2^31 connections), an eighth and a half
// of the memory of the wider vectors, which the scattered reads and writes of a sweep feel.
util::Status ChainAggregator::first_round(bool fwd, bool back) {
  if (!fwd && !back) return util::Status::Ok();
  const size_t last = nodes_.size() - 1;
  std::vector<uint32_t> pre(fwd ? slots_ : 0, 0), suf(back ? slots_ : 0, 0);
  const std::vector<uint8_t>& pre_from = pass_[0];
  const std::vector<uint8_t>& suf_from = pass_[last];
  auto add_pre = [&](uint32_t near, uint32_t far) { pre[far] += pre_from[near]; };
  auto add_suf = [&](uint32_t near, uint32_t far) { suf[far] += suf_from[near]; };
  if (fwd && back) {
    MG_RETURN_IF_ERROR(sweep_two(0, true, add_pre, last - 1, false, add_suf));
  } else if (fwd) {
    MG_RETURN_IF_ERROR(sweep(0, true, add_pre));
  } else {
    MG_RETURN_IF_ERROR(sweep(last - 1, false, add_suf));
  }
  if (fwd) {
    prefixes_[1].assign(pre.begin(), pre.end());
    keep_passing(1, prefixes_[1]);
  }
  if (back) {
    suffixes_[last - 1].assign(suf.begin(), suf.end());
    keep_passing(last - 1, suffixes_[last - 1]);
  }
  return util::Status::Ok();
}

// The value of `e` (reading only the node at position `at`) for the node in slot v: a
// property or the node itself is read straight from the store, anything else evaluated on a
// row binding v.
util::Result<Value> ChainAggregator::node_value(const ast::Expression& e, size_t at, uint32_t v) {
  const schema::NodeData* n = g_.node(v);
  if (const auto* p = e.as<ast::expr::PropertyAccess>(); p != nullptr && n != nullptr) {
    return resolve_node_property(g_, *n, p->property);
  }
  if (e.kind() == ast::ExprKind::Variable && n != nullptr) return node_to_map_value(*n);
  scratch_.node_bindings.clear();
  if (nodes_[at]->variable) scratch_.node_bindings.insert_or_assign(*nodes_[at]->variable, v);
  return ex_.evaluate_expression(e, scratch_);
}

// How `e` is read at a node: a stored property (not a field read under a property's name)
// through its column, found once per node type; anything else evaluated.
NodeRead ChainAggregator::make_read(const ast::Expression& e) const {
  NodeRead r;
  r.expr = &e;
  if (const auto* p = e.as<ast::expr::PropertyAccess>()) {
    if (!node_field(p->property)) {
      r.stored = true;
      r.name = interner::Symbol::find(p->property);
    }
  }
  return r;
}

util::Result<Value> ChainAggregator::read_node(NodeRead& r, size_t at, uint32_t slot) {
  if (!r.stored) return node_value(*r.expr, at, slot);
  return stored_value(r, slot);
}

Value ChainAggregator::stored_value(NodeRead& r, uint32_t slot) const {
  const schema::NodeData::Locator* loc = g_.locate(slot);
  if (loc == nullptr) return Value::null();
  const schema::Column* column = r.column_at(g_, *loc);
  if (column == nullptr) return Value::null();
  return column->visit(loc->row, [](const auto& x) -> Value {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, double>) {
      return Value::float64(x);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return Value::int64(x);
    } else if constexpr (std::is_same_v<T, bool>) {
      return Value::boolean(x);
    } else if constexpr (std::is_same_v<T, Value>) {
      return x;
    } else {
      return Value::null();
    }
  });
}

[[gnu::always_inline]] inline std::optional<double> ChainAggregator::number_of(
    NodeRead& r, uint32_t slot) const {
  const schema::NodeData::Locator* loc = located(slot);
  if (loc == nullptr) return std::nullopt;
  const schema::Column* column = r.column_at(g_, *loc);
  if (column == nullptr) return std::nullopt;
  return column->visit(loc->row, [](const auto& x) -> std::optional<double> {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, double>) {
      return x;
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return static_cast<double>(x);
    } else if constexpr (std::is_same_v<T, Value>) {
      return numeric_value(x);
    } else {
      return std::nullopt;  // absent, or a Boolean
    }
  });
}

[[gnu::always_inline]] inline bool ChainAggregator::present_of(NodeRead& r, uint32_t slot) const {
  const schema::NodeData::Locator* loc = located(slot);
  if (loc == nullptr) return false;
  const schema::Column* column = r.column_at(g_, *loc);
  if (column == nullptr) return false;
  return column->visit(loc->row, [](const auto& x) {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, schema::Column::Absent>) {
      return false;
    } else if constexpr (std::is_same_v<T, Value>) {
      return !x.is_null();
    } else {
      return true;
    }
  });
}

// The values of aggregate a at its position, for the nodes that take part in a match there;
// false where one fails or where min or max could depend on the rows' order.
util::Result<bool> ChainAggregator::read_values(size_t a, std::vector<Value>& values) {
  const AggPlan& agg = aggs_[a];
  const std::vector<uint64_t>& side = agg.at <= key_at_ ? prefixes_[agg.at] : suffixes_[agg.at];
  values.assign(slots_, Value::null());
  std::optional<Value::Kind> kind;
  const bool extreme = agg.fn == RunningFn::Min || agg.fn == RunningFn::Max;
  for (uint32_t v = 0; v < slots_; ++v) {
    if (side[v] == 0) continue;
    if (aggs_[a].read.stored) {
      // (a stored property never fails: its value made from the column in place)
      values[v] = stored_value(aggs_[a].read, slot_of(v));
      if ((v + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) {
        return util::cancelled_error();
      }
    } else if (aggs_[a].program) {
      std::optional<Value> r = program_node_value(aggs_[a], slot_of(v));
      if ((v + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) {
        return util::cancelled_error();
      }
      if (!r) return false;
      values[v] = std::move(*r);
    } else {
      util::Result<Value> r = read_node(aggs_[a].read, agg.at, slot_of(v));
      if (ex_.cancel.tick()) return util::cancelled_error();
      if (!r.ok()) return false;
      values[v] = std::move(r).value();
    }
    const Value& x = values[v];
    if (!extreme || x.is_null()) continue;
    if ((kind && *kind != x.kind()) ||
        (x.kind() == Value::Kind::Float64 &&
         (std::isnan(x.as_float64()) || (x.as_float64() == 0 && std::signbit(x.as_float64()))))) {
      return false;
    }
    kind = x.kind();
  }
  return true;
}

// Min or max of a stored property whose values at the position are numbers of one kind that
// doubles order exactly (floats other than NaN and -0.0, integers within 2^53): the best
// node per entry and its number, read straight from the columns, no value made per node.
// False where another kind, NaN, -0.0 or a wider integer is met: the values decide then.
util::Result<bool> ChainAggregator::extreme_numbers(size_t a, const std::vector<uint64_t>& side,
                                                    Gathered& out) {
  NodeRead& read = aggs_[a].read;
  std::vector<double> keys(slots_, 0.0);
  std::vector<uint32_t> best(slots_, kNone);
  uint8_t kind = kNothing;
  for (uint32_t v = 0; v < slots_; ++v) {
    if ((v + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) return util::cancelled_error();
    if (side[v] == 0) continue;
    const schema::NodeData::Locator* loc = g_.locate(slot_of(v));
    const schema::Column* column = loc != nullptr ? read.column_at(g_, *loc) : nullptr;
    if (column == nullptr) continue;  // Null
    double key = 0;
    const uint8_t got = extreme_key(*column, loc->row, key);
    if (got == kNothing) continue;
    if (got == kOther || (kind != kNothing && kind != got)) return false;
    kind = got;
    keys[v] = key;
    best[v] = v;
  }
  out.best = std::move(best);
  out.keys = std::move(keys);
  values_[a].clear();
  return true;
}

namespace {
inline TextPrefix text_prefix(std::string_view text) {
  std::array<unsigned char, 16> bytes{};
  std::memcpy(bytes.data(), text.data(), std::min<size_t>(text.size(), bytes.size()));
  TextPrefix p;
  for (size_t i = 0; i < 8; ++i) {
    p.high = p.high << 8 | bytes[i];
    p.low = p.low << 8 | bytes[8 + i];
  }
  return p;
}

// The order of two texts from their prefixes: -1 or 1, or 0 where the bytes must decide.
inline int prefix_order(const TextPrefix& a, const TextPrefix& b) {
  if (a.high != b.high) return a.high < b.high ? -1 : 1;
  if (a.low != b.low) return a.low < b.low ? -1 : 1;
  return 0;
}
}  // namespace

// Min or max of a stored property or of the node's title (read as `name` or `title`) whose
// values at the position are all texts (or Null): the best node per entry, each entry
// pointing at its node's cell or title, no text copied. False where a value of another kind
// is met: the values decide then.
util::Result<bool> ChainAggregator::extreme_texts(size_t a, const std::vector<uint64_t>& side,
                                                  Gathered& out) {
  NodeRead& read = aggs_[a].read;
  const auto* access = read.expr->as<ast::expr::PropertyAccess>();
  const bool title = !read.stored && access != nullptr &&
                     (access->property == "name" || access->property == "title");
  if (!read.stored && !title) return false;
  std::vector<const Value*> cells(slots_, nullptr);
  std::vector<uint32_t> best(slots_, kNone);
  // The texts carried to the key position over connections are compared by their prefixes
  // first, read here in the order of the entries rather than in the connections' order.
  std::vector<TextPrefix> prefixes(aggs_[a].at != key_at_ && !row_path_only() ? slots_ : 0);
  for (uint32_t v = 0; v < slots_; ++v) {
    if ((v + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) return util::cancelled_error();
    if (side[v] == 0) continue;
    if (title) {
      const schema::NodeData* n = g_.node(slot_of(v));
      if (n == nullptr || n->title.is_null()) continue;
      if (!n->title.is_string()) return false;
      cells[v] = &n->title;
      best[v] = v;
      if (!prefixes.empty()) prefixes[v] = text_prefix(n->title.as_string());
      continue;
    }
    const schema::NodeData::Locator* loc = g_.locate(slot_of(v));
    const schema::Column* column = loc != nullptr ? read.column_at(g_, *loc) : nullptr;
    if (column == nullptr) continue;  // Null
    const Value* cell = nullptr;
    const bool text = column->visit(loc->row, [&](const auto& x) {
      using T = std::decay_t<decltype(x)>;
      if constexpr (std::is_same_v<T, Value>) {
        if (x.is_null()) return true;
        cell = &x;
        return x.is_string();
      } else {
        return std::is_same_v<T, schema::Column::Absent>;
      }
    });
    if (!text) return false;
    if (cell == nullptr) continue;
    cells[v] = cell;
    best[v] = v;
    if (!prefixes.empty()) prefixes[v] = text_prefix(cell->as_string());
  }
  out.best = std::move(best);
  out.prefixes = std::move(prefixes);
  out.keys.clear();
  values_[a].clear();
  cells_[a] = std::move(cells);
  return true;
}

bool ChainAggregator::extreme_at_key(size_t a) {
  const std::optional<interner::Symbol>& type = node_filters_[key_at_].type;
  const NodeRead& read = aggs_[a].read;
  if (!type || !read.stored) return false;
  const schema::NodeColumns* table = read.name ? g_.node_table(*type) : nullptr;
  const int32_t c = table == nullptr ? -1 : table->column_of(*read.name);
  if (c < 0) return true;  // no node of the type holds it
  const schema::Column::Layout layout = table->column(static_cast<uint32_t>(c)).layout();
  return layout == schema::Column::Layout::Float || layout == schema::Column::Layout::Int;
}

// Adds key node v's number of min or max aggregate a, read from its column, to its group.
[[gnu::always_inline]] inline void ChainAggregator::add_extreme(uint32_t group, size_t a,
                                                                uint32_t v) {
  const schema::NodeData::Locator* loc = located(slot_of(v));
  const schema::Column* column = loc != nullptr ? aggs_[a].read.column_at(g_, *loc) : nullptr;
  if (column == nullptr) return;  // Null
  double key = 0;
  const uint8_t got = extreme_key(*column, loc->row, key);
  if (got == kNothing) return;
  uint8_t& kind = extreme_kinds_[a];
  if (got == kOther || (kind != kNothing && kind != got)) {
    extreme_failed_ = true;
    return;
  }
  kind = got;
  const size_t at = size_t{group} * aggs_.size() + a;
  uint32_t& now = group_best_[at];
  double& best = group_best_keys_[at];
  if (now == kNone || (aggs_[a].fn == RunningFn::Min ? key < best : key > best)) {
    now = v;
    best = key;
  }
}

// Aggregate a's counts, sums or best nodes at its own position; false where the rows must
// decide.
util::Result<bool> ChainAggregator::gather(size_t a, Gathered& out) {
  const AggPlan& agg = aggs_[a];
  if (agg.arg == nullptr) return true;  // counts every match
  if (agg.hop >= 0) return totals_edge(a) ? total_edge(a) : gather_edge(a, out);
  const bool extreme = agg.fn == RunningFn::Min || agg.fn == RunningFn::Max;
  // Counts, sums and averages of a stored property read its column in place, without a
  // value per node.
  NodeRead& read = aggs_[a].read;
  const bool direct = !extreme && read.stored;
  std::vector<Value> values;
  auto polled = [&](uint32_t v) {
    return (v + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery);
  };
  const bool before = agg.at <= key_at_;
  if ((direct || (extreme && !extremes_by_values_ && extreme_at_key(a))) && agg.at == key_at_ &&
      !saturated_) {
    // Read at the key position: add_to reads each key node's value as it adds it.
    aggs_[a].at_key = true;
    return true;
  }
  const std::vector<uint64_t>& side = before ? prefixes_[agg.at] : suffixes_[agg.at];
  if (extreme) cells_[a].clear();
  if (extreme && read.stored) {
    MG_ASSIGN_OR_RETURN(const bool done, extreme_numbers(a, side, out));
    if (done) return true;
  }
  if (extreme) {
    MG_ASSIGN_OR_RETURN(const bool texts, extreme_texts(a, side, out));
    if (texts) return true;
  }
  if (extreme && aggs_[a].program) {
    MG_ASSIGN_OR_RETURN(const bool done, program_extremes(a, side, out));
    if (done) return true;
  }
  if (!direct && !extreme && aggs_[a].program && !saturated_) return gather_program(a, side, out);
  if (!direct) {
    MG_ASSIGN_OR_RETURN(bool ok, read_values(a, values));
    if (!ok) return false;
  }
  if (extreme) {
    out.best.assign(slots_, kNone);
    for (uint32_t v = 0; v < slots_; ++v) {
      if (side[v] != 0 && !values[v].is_null()) out.best[v] = v;
    }
    out.keys = order_keys(values);
    values_[a] = std::move(values);
    return true;
  }
  if (agg.fn == RunningFn::Count) {
    out.counts.assign(slots_, 0);
    for (uint32_t v = 0; v < slots_; ++v) {
      if (direct && polled(v)) return util::cancelled_error();
      if (side[v] == 0) continue;
      if (direct ? present_of(read, slot_of(v)) : !values[v].is_null()) out.counts[v] = side[v];
    }
    return true;
  }
  if (saturated_) MG_RETURN_IF_ERROR(wide_counts(agg.at, before));
  const std::vector<double>* wide_side = wide(agg.at, before);
  out.weights.assign(slots_, 0.0);
  out.sums.assign(slots_, 0.0);
  for (uint32_t v = 0; v < slots_; ++v) {
    if (direct && polled(v)) return util::cancelled_error();
    if (side[v] == 0) continue;
    if (std::optional<double> x = direct ? number_of(read, slot_of(v)) : numeric_value(values[v])) {
      const double w = wide_side != nullptr ? (*wide_side)[v] : static_cast<double>(side[v]);
      out.weights[v] = w;
      out.sums[v] = *x * w;
    }
  }
  // The other side's counts at the key position weigh them there.
  if (saturated_) MG_RETURN_IF_ERROR(wide_counts(key_at_, !before));
  return true;
}

// The value of `arg` (reading only the connection of hop `hop`) for connection e: a property
// read straight from the store, anything else evaluated on a row binding the connection.
util::Result<Value> ChainAggregator::edge_value(const ast::Expression& arg, size_t hop,
                                                uint32_t e) const {
  const schema::EdgeData* data = g_.edge(e);
  if (const auto* p = arg.as<ast::expr::PropertyAccess>(); p != nullptr && data != nullptr) {
    if (p->property == "connection_type" || p->property == "type") {
      return Value::string(data->connection_type.view());
    }
    const Value* v = data->properties.get(p->property);
    return v == nullptr ? Value::null() : *v;
  }
  scratch_.node_bindings.clear();
  scratch_.edge_bindings.clear();
  scratch_.edge_bindings.insert_or_assign(*edges_[hop]->variable,
                                          make_edge_binding(g_, e, ex_.copy_edge_properties));
  return ex_.evaluate_expression(arg, scratch_);
}

bool ChainAggregator::edge_test(size_t hop, uint32_t e) const {
  std::vector<uint8_t>& known = edge_verdicts_[hop];
  if (known.empty()) known.assign(g_.edge_slot_count(), 0);
  if (known[e] != 0) return known[e] == 1;
  bool holds = true;
  for (size_t k = 0; holds && k < edge_conditions_[hop].size(); ++k) {
    const std::optional<Quick>& quick = edge_quick_[hop][k];
    if (quick && quick->edge_stored) {
      const Value* x =
          quick->edge_name ? g_.graph().linked_edge(e).properties.get(*quick->edge_name) : nullptr;
      holds = quick->holds(x != nullptr ? *x : Value::null());
      continue;
    }
    if (quick) {
      util::Result<Value> x = edge_value(*quick->read, hop, e);
      holds = x.ok() && quick->holds(*x);
      edge_failed_ |= !x.ok();
      continue;
    }
    scratch_.node_bindings.clear();
    scratch_.edge_bindings.clear();
    scratch_.edge_bindings.insert_or_assign(*edges_[hop]->variable,
                                            make_edge_binding(g_, e, ex_.copy_edge_properties));
    util::Result<bool> r = ex_.evaluate_predicate(*edge_conditions_[hop][k], scratch_);
    holds = r.ok() && *r;
    edge_failed_ |= !r.ok();
  }
  known[e] = holds ? 1 : 2;
  return holds;
}

// An aggregate of a connection's value, gathered over its hop's connections into the hop's
// end away from the key: each connection's value weighed by the matches that reach its near
// end (prefixes from the start end, suffixes from the last end). False where a value fails.
util::Result<bool> ChainAggregator::gather_edge(size_t a, Gathered& out) {
  const AggPlan& agg = aggs_[a];
  const size_t hop = static_cast<size_t>(agg.hop);
  const bool before = from_start(agg);
  if (counted_end_ != kNoEnd && hop == (counted_end_ == 0 ? 0 : counted_end_ - 1)) [[unlikely]] {
    return take_walked_value(a, out);
  }
  const size_t near_at = before ? hop : hop + 1;
  const std::vector<uint64_t>& side = before ? prefixes_[near_at] : suffixes_[near_at];
  if (saturated_) {
    MG_RETURN_IF_ERROR(wide_counts(near_at, before));
    MG_RETURN_IF_ERROR(wide_counts(key_at_, !before));
  }
  const std::vector<double>* wide_side = wide(near_at, before);
  const bool count = agg.fn == RunningFn::Count;
  const bool extreme = agg.fn == RunningFn::Min || agg.fn == RunningFn::Max;
  const std::vector<uint8_t>& pass = pass_[agg.at];
  // Min and max: the best value per far end, in values_[a]; values of several kinds, NaN or
  // -0.0 hand the query to the rows, whose first of equal or unordered values wins.
  std::vector<Value>& best = values_[a];
  std::optional<Value::Kind> kind;
  if (extreme) {
    best.assign(slots_, Value::null());
  } else if (count) {
    out.counts.assign(slots_, 0);
  } else {
    out.weights.assign(slots_, 0.0);
    out.sums.assign(slots_, 0.0);
  }
  // A stored property is read through its interned name, looked up once.
  const auto* p = agg.arg->as<ast::expr::PropertyAccess>();
  const bool stored = p != nullptr && p->property != "connection_type" && p->property != "type";
  const std::optional<interner::Symbol>& name = edge_symbols_[a];
  const auto& graph = g_.graph();
  bool failed = false;
  // At an end of the chain (its starts not bound by rows) the near counts are the end's pass
  // mask, 0 or 1 per node: its bytes are read instead, a vector an eighth of the counts' size,
  // whose scattered reads stay in a nearer cache.
  const bool near_end = before ? near_at == 0 && !bound_starts_ : near_at == nodes_.size() - 1;
  const uint8_t* near_pass = pass_[near_at].data();
  if (stored && !extreme && !count && wide_side == nullptr) {
    // A sum or average of a stored property, the common case: a tight step per connection.
    double* weights = out.weights.data();
    double* sums = out.sums.data();
    const uint64_t* near_counts = side.data();
    auto add = [&](uint32_t far, uint32_t e, uint64_t n) __attribute__((always_inline)) {
      if (n == 0 || !name) return;
      const Value* x = graph.linked_edge(e).properties.get(*name);
      if (x == nullptr) return;
      if (std::optional<double> d = number_in(*x)) {
        const double w = static_cast<double>(n);
        weights[far] += w;
        sums[far] += *d * w;
      }
    };
    if (near_end) {
      MG_RETURN_IF_ERROR(sweep(hop, before, [&](uint32_t near, uint32_t far, uint32_t e) {
        add(far, e, near_pass[near] != 0 ? 1 : 0);
      }));
    } else {
      MG_RETURN_IF_ERROR(sweep(hop, before, [&](uint32_t near, uint32_t far, uint32_t e) {
        add(far, e, near_counts[near]);
      }));
    }
  } else {
    MG_RETURN_IF_ERROR(sweep(hop, before, [&](uint32_t near, uint32_t far, uint32_t e) {
      const uint64_t n = near_end ? (near_pass[near] != 0 ? 1 : 0) : side[near];
      if (n == 0 || failed) return;
      Value held;
      const Value* x = edge_arg(aggs_[a], hop, e, stored, name, held, failed);
      if (x == nullptr || x->is_null()) return;
      if (extreme) {
        if (pass[far] == 0) return;
        if ((kind && *kind != x->kind()) ||
            (x->kind() == Value::Kind::Float64 &&
             (std::isnan(x->as_float64()) ||
              (x->as_float64() == 0 && std::signbit(x->as_float64()))))) {
          failed = true;
          return;
        }
        kind = x->kind();
        Value& now = best[far];
        if (now.is_null() || better(agg.fn, *x, now)) now = *x;
        return;
      }
      if (count) {
        out.counts[far] = saturating_add(out.counts[far], n);
        return;
      }
      if (std::optional<double> d = number_in(*x)) {
        const double w = wide_side != nullptr ? (*wide_side)[near] : static_cast<double>(n);
        out.weights[far] += w;
        out.sums[far] += *d * w;
      }
    }));
  }
  if (failed) return false;
  if (extreme) {
    out.best.assign(slots_, kNone);
    for (uint32_t v = 0; v < slots_; ++v) {
      if (!best[v].is_null()) out.best[v] = v;
    }
    out.keys = order_keys(best);
    return true;
  }
  for (size_t i = 0; i < slots_; ++i) {
    if (pass[i] != 0) continue;
    if (count) {
      out.counts[i] = 0;
    } else {
      out.weights[i] = 0.0;
      out.sums[i] = 0.0;
    }
  }
  return true;
}

// Carries the vectors of every aggregate read at position from_at to the key position, one
// hop a sweep, all of them in the same sweep: counts and sums add up, the best node of min
// and max is kept (numbers compare through their doubles, other values by the system's
// comparison); nodes that fail a position's tests drop out.
util::Status ChainAggregator::carry(size_t from_at, std::vector<Gathered>& gathered) const {
  std::vector<size_t> here;
  for (size_t a = 0; a < aggs_.size(); ++a) {
    if (aggs_[a].arg != nullptr && aggs_[a].at == from_at) here.push_back(a);
  }
  if (here.empty()) return util::Status::Ok();
  std::vector<Gathered> next(aggs_.size());
  // Per min or max of texts: the prefix of each entry's best text so far, beside the prefix
  // of each text offered (Gathered::prefixes), so that most comparisons read no text.
  std::vector<std::vector<TextPrefix>> prefixes(aggs_.size());
  for (size_t at = from_at; at != key_at_;) {
    const bool forward = key_at_ > at;
    const size_t to = forward ? at + 1 : at - 1;
    for (size_t a : here) {
      if (!gathered[a].prefixes.empty()) prefixes[a].resize(slots_);
      if (!gathered[a].best.empty()) next[a].best.assign(slots_, kNone);
      if (!gathered[a].counts.empty()) next[a].counts.assign(slots_, 0);
      if (!gathered[a].weights.empty()) next[a].weights.assign(slots_, 0.0);
      if (!gathered[a].sums.empty()) next[a].sums.assign(slots_, 0.0);
    }
    MG_RETURN_IF_ERROR(sweep(forward ? at : to, forward, [&](uint32_t near, uint32_t far) {
      for (size_t a : here) {
        const Gathered& from = gathered[a];
        Gathered& into = next[a];
        if (!from.best.empty()) {
          const uint32_t b = from.best[near];
          uint32_t& now = into.best[far];
          if (b == kNone || b == now) continue;
          const bool min = aggs_[a].fn == RunningFn::Min;
          if (!prefixes[a].empty()) {
            const TextPrefix& offered = from.prefixes[b];
            TextPrefix& held = prefixes[a][far];
            const int c = now == kNone ? 0 : prefix_order(offered, held);
            if (now == kNone || (c == 0 ? text_better(min, *cells_[a][b], *cells_[a][now])
                                 : min  ? c < 0
                                        : c > 0)) {
              now = b;
              held = offered;
            }
            continue;
          }
          if (now == kNone ||
              (!cells_[a].empty() ? text_better(min, *cells_[a][b], *cells_[a][now])
               : from.keys.empty()
                   ? better(aggs_[a].fn, extreme_value(a, b), extreme_value(a, now))
                   : (min ? from.keys[b] < from.keys[now] : from.keys[b] > from.keys[now]))) {
            now = b;
          }
          continue;
        }
        if (!from.counts.empty()) {
          into.counts[far] = saturating_add(into.counts[far], from.counts[near]);
          continue;
        }
        into.weights[far] += from.weights[near];
        into.sums[far] += from.sums[near];
      }
    }));
    const std::vector<uint8_t>& pass = pass_[to];
    for (size_t a : here) {
      Gathered& into = next[a];
      for (size_t i = 0; i < slots_; ++i) {
        if (pass[i] != 0) continue;
        if (!into.best.empty()) into.best[i] = kNone;
        if (!into.counts.empty()) into.counts[i] = 0;
        if (!into.weights.empty()) into.weights[i] = 0.0;
        if (!into.sums.empty()) into.sums[i] = 0.0;
      }
      std::swap(gathered[a].best, into.best);
      std::swap(gathered[a].counts, into.counts);
      std::swap(gathered[a].weights, into.weights);
      std::swap(gathered[a].sums, into.sums);
    }
    at = to;
  }
  return util::Status::Ok();
}

// Every aggregate's counts, sums or best nodes per key node; false where the rows must decide.
util::Result<bool> ChainAggregator::gather_all(std::vector<Gathered>& gathered) {
  for (size_t a = 0; a < aggs_.size(); ++a) {
    MG_ASSIGN_OR_RETURN(bool ok, gather(a, gathered[a]));
    if (!ok) return false;
  }
  for (size_t at = 0; at < nodes_.size(); ++at) {
    if (at != key_at_) MG_RETURN_IF_ERROR(carry(at, gathered));
  }
  return true;
}

// The key nodes in the order the rows first meet them: the start candidates in the matcher's
// order, then, one position at a time, the nodes reached from the previous position's nodes
// in their order, each node's connections in its lists' order (outgoing before incoming).
// A walk from the start end reached them in this order already.
util::Result<std::vector<uint32_t>> ChainAggregator::key_order() {
  if (sparse_ && walked_forward_) return reached_[key_at_];
  if (sparse_ && counted_end_ == 0) return order_by_counted_starts();
  std::vector<uint32_t> order;
  if (sparse_) {
    MG_ASSIGN_OR_RETURN(order, sparse_starts());
    if (!row_path_only()) {
      MG_ASSIGN_OR_RETURN(std::optional<std::vector<uint32_t>> ranked, rank_by_lists(order));
      if (ranked) return std::move(*ranked);
    }
  } else {
    for (uint32_t v : starts_) {
      if (pass_[0][v] != 0) order.push_back(v);
    }
  }
  const auto& graph = g_.graph();
  std::vector<uint8_t> seen(key_at_ > 0 ? slots_ : 0, 0);
  std::vector<uint32_t> next;
  for (size_t hop = 0; hop < key_at_; ++hop) {
    next.clear();
    const std::vector<uint8_t>& pass = pass_[hop + 1];
    const EdgeDirection dir = edges_[hop]->direction;
    auto walk = [&](uint32_t from, bool incoming) {
      uint32_t e = incoming ? graph.first_in_edge(from) : graph.first_out_edge(from);
      while (e != stable_graph::kNoIndex) {
        const uint32_t after = incoming ? graph.next_in_edge(e) : graph.next_out_edge(e);
        graph.prefetch_edge_links(after);
        ++testing::work().chain_steps;
        if (hop_ok(hop, graph.linked_edge(e), e)) {
          const stable_graph::Endpoints ends = graph.linked_endpoints(e);
          const uint32_t far = entry_of(incoming ? ends.source : ends.target);
          if (far != kNone && pass[far] != 0 && seen[far] == 0) {
            seen[far] = 1;
            next.push_back(far);
          }
        }
        e = after;
      }
    };
    for (uint32_t v : order) {
      if (ex_.cancel.tick()) return util::cancelled_error();
      if (dir != EdgeDirection::Incoming) walk(slot_of(v), false);
      if (dir != EdgeDirection::Outgoing) walk(slot_of(v), true);
    }
    for (uint32_t v : next) seen[v] = 0;
    order.swap(next);
  }
  return order;
}

// True when the query counts the nodes of one element with a type alone (or none) and no
// condition, nothing bound by input rows, without keys: every live node is one match.
bool ChainAggregator::counts_whole_type() const {
  if (!edges_.empty() || bound_starts_ || !keys_.empty() || !conditions_[0].empty()) return false;
  const ElementFilter& f = node_filters_[0];
  if (f.never || f.has_properties || !f.conditions.empty()) return false;
  return std::all_of(aggs_.begin(), aggs_.end(), [](const AggPlan& a) { return a.arg == nullptr; });
}

uint32_t ChainAggregator::entry_of(uint32_t slot) const {
  if (!sparse_) return slot;
  return local_of_->has(slot) ? local_of_->value(slot) : kNone;
}

uint32_t ChainAggregator::new_group(uint32_t key_node) {
  group_nodes_.push_back(key_node == kNone ? 0 : slot_of(key_node));
  for (Value& v : key_values_) group_keys_.push_back(std::move(v));
  // (own groups: their values are read later)
  if (key_values_.size() < keys_.size()) group_keys_.resize(group_keys_.size() + keys_.size());
  keys_pending_.push_back(key_values_.size() < keys_.size() ? 1 : 0);
  group_accs_.resize(group_accs_.size() + aggs_.size());
  group_best_.resize(group_best_.size() + aggs_.size(), kNone);
  group_best_keys_.resize(group_best_.size(), 0.0);
  return static_cast<uint32_t>(group_nodes_.size() - 1);
}

void ChainAggregator::clear_groups() {
  group_nodes_.clear();
  keys_pending_.clear();
  group_keys_.clear();
  group_accs_.clear();
  group_best_.clear();
  group_best_keys_.clear();
  index_.clear();
  one_index_.clear();
  int_index_.clear();
  text_groups_.clear();
  text_memo_.clear();
  number_memo_.clear();
}

namespace {
// The integer a number equals where it equals one (integers, ids, whole floats; -0.0 is 0):
// numbers are equal keys exactly when they equal the same integer.
inline std::optional<int64_t> integer_key(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int64:
      return v.as_int64();
    case Value::Kind::UniqueId:
      return static_cast<int64_t>(v.as_unique_id());
    case Value::Kind::Float64:
      return values::exact_int64(v.as_float64());
    default:
      return std::nullopt;
  }
}

// Two texts with the same bytes: short ones (group keys) compared in place.
inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}
}  // namespace

uint32_t ChainAggregator::group_of(uint32_t key_node) {
  key_values_.clear();
  if (keys_.empty()) return group_count() == 0 ? new_group(key_node) : 0;
  // Every key node its own group: the key values are read for the groups that become rows.
  if (own_groups_) return new_group(key_node);
  if (keys_.size() == 1 && keys_[0].read.stored) {
    // The key is read where the column holds it, once: a number met before finds its group
    // through the memo by its kind and bits (equal bits, equal values: the group's key stays
    // the first's); a short text through the text memo, a longer one met before by its bytes.
    const schema::NodeData::Locator* loc = located(slot_of(key_node));
    const schema::Column* column = loc != nullptr ? keys_[0].read.column_at(g_, *loc) : nullptr;
    if (column == nullptr) return group_by_value(key_node);
    struct Cell {
      uint64_t bits = 0;
      Value::Kind kind = Value::Kind::Null;  // Int64 or Float64: a number in `bits`
      const Value* held = nullptr;           // else the cell, where the column keeps one
    };
    const Cell cell = column->visit(loc->row, [](const auto& x) -> Cell {
      using T = std::decay_t<decltype(x)>;
      if constexpr (std::is_same_v<T, double>) {
        if (std::isnan(x)) return Cell{};
        return Cell{std::bit_cast<uint64_t>(x), Value::Kind::Float64, nullptr};
      } else if constexpr (std::is_same_v<T, int64_t>) {
        return Cell{static_cast<uint64_t>(x), Value::Kind::Int64, nullptr};
      } else if constexpr (std::is_same_v<T, Value>) {
        if (x.kind() == Value::Kind::Int64) {
          return Cell{static_cast<uint64_t>(x.as_int64()), Value::Kind::Int64, nullptr};
        }
        if (x.kind() == Value::Kind::Float64 && !std::isnan(x.as_float64())) {
          return Cell{std::bit_cast<uint64_t>(x.as_float64()), Value::Kind::Float64, nullptr};
        }
        return Cell{0, Value::Kind::Null, &x};
      } else {
        return Cell{};
      }
    });
    if (cell.kind != Value::Kind::Null) {
      NumberMemo& memo = number_memo_of(cell.bits);
      if (memo.group != kNone && memo.bits == cell.bits && memo.kind == cell.kind) {
        return memo.group;
      }
      const uint32_t group = group_by_value(key_node);
      memo = {cell.bits, cell.kind, group};
      return group;
    }
    if (const Value* held = cell.held) {
      if (const std::optional<ShortText> text = short_text(*held)) {
        const TextMemo& memo = memo_of(*text);
        if (memo.group != kNone && memo.text == *text) return memo.group;
        return group_by_value(key_node);
      }
      if (held->is_string()) {
        const std::string_view text = held->as_string();
        for (const auto& [seen, g] : text_groups_) {
          if (same_text(seen.as_string(), text)) return g;
        }
      }
    }
  }
  return group_by_value(key_node);
}

uint32_t ChainAggregator::group_by_value(uint32_t key_node) {
  probe_.parts.clear();
  for (KeyPlan& k : keys_) {
    // An error of a key counts as Null, as in the rows' grouping.
    util::Result<Value> v = read_node(k.read, key_at_, slot_of(key_node));
    key_values_.push_back(v.ok() ? std::move(v).value() : Value::null());
    if (keys_.size() > 1) {
      probe_.parts.push_back(k.node ? KeyPart::of_node(slot_of(key_node))
                                    : KeyPart::of_value(key_values_.back()));
    }
  }
  const auto next = static_cast<uint32_t>(group_count());
  uint32_t group = next;
  if (keys_.size() == 1) {
    const Value& key = key_values_[0];
    if (const std::optional<int64_t> whole = integer_key(key)) {
      // A number equal to an integer equals only the numbers equal to the same integer.
      auto [at, inserted] = int_index_.try_emplace(*whole, next);
      if (inserted) return new_group(key_node);
      group = at->second;
    } else {
      // A text equals only the same text: a short one is found through the memo, the few
      // longer ones met first by their bytes.
      const std::optional<ShortText> short_key = short_text(key);
      TextMemo* memo = short_key ? &memo_of(*short_key) : nullptr;
      if (memo != nullptr && memo->group != kNone && memo->text == *short_key) return memo->group;
      const bool text = key.is_string() && memo == nullptr;
      if (text) {
        const std::string_view text = key.as_string();
        for (const auto& [seen, g] : text_groups_) {
          if (same_text(seen.as_string(), text)) return g;
        }
      }
      auto [at, inserted] = one_index_.try_emplace(KeyPart::of_value(key), next);
      if (memo != nullptr) *memo = {*short_key, at->second};
      if (text && text_groups_.size() < kTextGroups) text_groups_.emplace_back(key, at->second);
      if (inserted) return new_group(key_node);
      group = at->second;
    }
  } else {
    auto found = index_.find(probe_);
    if (found == index_.end()) {
      index_.emplace(probe_, next);
      return new_group(key_node);
    }
    group = found->second;
  }
  if (note_mixed_keys_) {
    const Value* kept = group_keys_.data() + size_t{group} * keys_.size();
    for (size_t k = 0; k < keys_.size(); ++k) mixed_keys_ |= !(kept[k] == key_values_[k]);
  }
  return group;
}

// Adds the matches through key node v to its group.
[[gnu::always_inline]] inline void ChainAggregator::add_to(uint32_t group, uint32_t v,
                                                           const std::vector<Gathered>& gathered) {
  RunningAggregate* accs = group_accs_.data() + size_t{group} * aggs_.size();
  for (size_t a = 0; a < aggs_.size(); ++a) {
    const AggPlan& agg = aggs_[a];
    RunningAggregate& acc = accs[a];
    if (totalled_[a] != 0) continue;  // added once the groups are formed
    if (agg.arg == nullptr) {
      acc.add_count(matches_at_key(v));
      continue;
    }
    const Gathered& got = gathered[a];
    // The matches through v are the gathered side's times the other side's.
    const bool before = from_start(agg);
    const uint64_t other = before ? suffixes_[key_at_][v] : prefixes_[key_at_][v];
    if (agg.at_key) {
      // (the gathered side: the prefixes at the key position, no count saturated)
      const uint64_t side = prefixes_[key_at_][v];
      if (side == 0 || other == 0) continue;
      if (agg.fn == RunningFn::Min || agg.fn == RunningFn::Max) {
        add_extreme(group, a, v);
      } else if (agg.fn == RunningFn::Count) {
        if (present_of(aggs_[a].read, slot_of(v))) acc.add_count(saturating_mul(side, other));
      } else if (std::optional<double> x = number_of(aggs_[a].read, slot_of(v))) {
        const double w = static_cast<double>(side);
        acc.numbers += w * static_cast<double>(other);
        acc.sum += *x * w * static_cast<double>(other);
      }
      continue;
    }
    switch (agg.fn) {
      case RunningFn::Count:
        acc.add_count(saturating_mul(got.counts[v], other));
        break;
      case RunningFn::Sum:
      case RunningFn::Avg:
        if (got.weights[v] != 0 && other != 0) {
          const std::vector<double>* wide_other = wide(key_at_, !before);
          const double w = wide_other != nullptr ? (*wide_other)[v] : static_cast<double>(other);
          acc.numbers += got.weights[v] * w;
          acc.sum += got.sums[v] * w;
        }
        break;
      case RunningFn::Min:
      case RunningFn::Max: {
        const uint32_t b = got.best[v];
        if (b == kNone || other == 0) break;
        if (got.keys.empty()) {
          acc.add(agg.fn, extreme_value(a, b));
          break;
        }
        // Numbers compare through their doubles; the best is settled into the group's state
        // once the groups are formed.
        uint32_t& now = group_best_[size_t{group} * aggs_.size() + a];
        if (now == kNone || (agg.fn == RunningFn::Min ? got.keys[b] < got.keys[now]
                                                      : got.keys[b] > got.keys[now])) {
          now = b;
        }
        break;
      }
    }
  }
}

// Adds the matches through each key node, in `order`, to their groups.
util::Status ChainAggregator::form_groups(const std::vector<uint32_t>& order,
                                          const std::vector<Gathered>& gathered) {
  if (keys_.empty()) {
    // One group, taken at the first key node with matches.
    uint32_t group = kNone;
    for (size_t i = 0; i < order.size(); ++i) {
      if ((i + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) {
        return util::cancelled_error();
      }
      const uint32_t v = order[i];
      if (matches_at_key(v) == 0) continue;
      if (group == kNone) group = group_of(v);
      add_to(group, v, gathered);
    }
  } else {
    for (uint32_t v : order) {
      if (ex_.cancel.tick()) return util::cancelled_error();
      if (matches_at_key(v) == 0) continue;
      add_to(group_of(v), v, gathered);
    }
  }
  for (size_t i = 0; i < group_best_.size(); ++i) {
    if (group_best_[i] == kNone) continue;
    const size_t a = i % aggs_.size();
    // (numbers read as doubles alone: the best one's value read again)
    const uint32_t b = group_best_[i];
    std::optional<Value> program_best;
    if (values_[a].empty() && aggs_[a].program)
      program_best = program_node_eval(aggs_[a], slot_of(b));
    group_accs_[i].add(aggs_[a].fn, !values_[a].empty() ? values_[a][b]
                                    : program_best      ? *program_best
                                                        : stored_value(aggs_[a].read, slot_of(b)));
    group_best_[i] = kNone;
  }
  return util::Status::Ok();
}

// Forms the groups of the key nodes with matches: in slot order where an ORDER BY of every key
// column follows (or there are no keys) and that order shows the same rows, else in the order
// the rows meet them.
util::Status ChainAggregator::group_all(const std::vector<Gathered>& gathered) {
  // Every aggregate kept as a total: no key node adds anything.
  if (keys_.empty() && std::find(totalled_.begin(), totalled_.end(), 0) == totalled_.end()) {
    return util::Status::Ok();
  }
  std::vector<uint32_t> order;
  if (keys_.empty() || any_order_) {
    // The passing slots in slot order, written without a branch per slot.
    const std::vector<uint8_t>& at_key = pass_[key_at_];
    const size_t failing = static_cast<size_t>(std::count(at_key.begin(), at_key.end(), 0));
    order.resize(slots_ - failing + (failing > 0 ? 1 : 0));
    if (failing == 0) {
      std::iota(order.begin(), order.end(), uint32_t{0});
    } else {
      size_t n = 0;
      for (uint32_t v = 0; v < slots_; ++v) {
        order[n] = v;
        n += at_key[v] != 0 ? 1 : 0;
      }
      order.resize(n);
    }
    note_mixed_keys_ = true;
    MG_RETURN_IF_ERROR(form_groups(order, gathered));
    note_mixed_keys_ = false;
    // The groups' order goes with the ORDER BY; the values they show must be those of the
    // node the rows meet first, which this order may not have met first.
    if (!keys_.empty() && (mixed_keys_ || !keys_totally_ordered())) {
      clear_groups();
      order.clear();
    }
  }
  if (!keys_.empty() && group_count() == 0) {
    MG_ASSIGN_OR_RETURN(order, key_order());
    MG_RETURN_IF_ERROR(form_groups(order, gathered));
  }
  return util::Status::Ok();
}

util::Result<std::optional<ResultSet>> ChainAggregator::run() {
  bool none = impossible();
  for (const ast::Predicate* c : constant_conditions_) {
    if (none) break;
    util::Result<bool> r = ex_.evaluate_predicate(*c, ResultRow{});
    if (!r.ok()) return std::optional<ResultSet>();
    none = !*r;
  }
  if (!none && counts_whole_type()) {
    // Every live node of the type (or of the store) is one match: the store keeps their
    // number.
    const uint64_t n = node_filters_[0].type ? g_.type_node_count(*node_filters_[0].type)
                                             : uint64_t{g_.node_count()};
    key_values_.clear();
    new_group(kNone);
    for (RunningAggregate& acc : group_accs_) acc.add_count(n);
  } else if (!none) {
    MG_ASSIGN_OR_RETURN(const int sparse, try_sparse());
    if (sparse < 0) return std::optional<ResultSet>();
    bool ok = true;
    if (sparse == 0) {
      MG_ASSIGN_OR_RETURN(ok, make_masks());
      // A single pass over the slots lists nothing for later.
      list_hops_ = slot_passes() > 1;
    }
    if (!ok) return std::optional<ResultSet>();
    MG_RETURN_IF_ERROR(count_prefixes_and_suffixes());
    std::vector<Gathered> gathered(aggs_.size());
    values_.assign(aggs_.size(), {});
    cells_.assign(aggs_.size(), {});
    totalled_.assign(aggs_.size(), 0);
    totals_.assign(aggs_.size(), {});
    extreme_kinds_.assign(aggs_.size(), 0);
    MG_ASSIGN_OR_RETURN(ok, gather_all(gathered));
    if (!ok) return std::optional<ResultSet>();
    MG_RETURN_IF_ERROR(group_all(gathered));
    if (extreme_failed_) {
      // A min or max read at the key position met a value its doubles cannot order: such
      // aggregates are gathered over the values instead, and the groups formed again.
      extreme_failed_ = false;
      extremes_by_values_ = true;
      for (size_t a = 0; a < aggs_.size(); ++a) {
        const RunningFn fn = aggs_[a].fn;
        if (!aggs_[a].at_key || (fn != RunningFn::Min && fn != RunningFn::Max)) continue;
        aggs_[a].at_key = false;
        MG_ASSIGN_OR_RETURN(ok, gather(a, gathered[a]));
        if (!ok) return std::optional<ResultSet>();
      }
      clear_groups();
      mixed_keys_ = false;
      MG_RETURN_IF_ERROR(group_all(gathered));
    }
    add_totals();
    // A connection's condition failed: the rows report it where a match holds it.
    if (edge_failed_) return std::optional<ResultSet>();
  }
  if (keys_.empty() && group_count() == 0) {
    key_values_.clear();
    new_group(kNone);
  }
  MG_RETURN_IF_ERROR(check_counts());
  return std::optional<ResultSet>(rows());
}

}  // namespace mavel::cypher::executor::chain

namespace mavel::cypher::executor {

util::Result<std::optional<ResultSet>> CypherExecutor::aggregate_chain(
    const ast::MatchClause& clause, const ResultSet& rs, const ast::Predicate* filter,
    std::span<const ast::ReturnItem> items, std::span<const ast::OrderItem> order,
    size_t keep) const {
  if (clause.patterns.size() != 1 || !clause.path_assignments.empty()) {
    return std::optional<ResultSet>();
  }
  // Counts of one node's matches: its compiled conditions count them a block at a time.
  MG_ASSIGN_OR_RETURN(std::optional<ResultSet> counted, count_one_node(clause, rs, filter, items));
  if (counted) return counted;
  chain::ChainAggregator aggregator(*this, clause.patterns[0]);
  if (!aggregator.prepare(filter, items) || !aggregator.take_rows(rs)) {
    return std::optional<ResultSet>();
  }
  aggregator.note_order(order, keep);
  return aggregator.run();
}

}  // namespace mavel::cypher::executor
