// Grouping the matches of a chain (n0)-(n1)-...-(nk) without making them: for
// MATCH <chain> WHERE <conditions on one node each> RETURN <keys of one node>, <aggregates>
// each start node n0 is visited once, in the matcher's order, and the part of the chain
// beyond a middle node is worked out once per node and remembered: how many matches complete
// it, and (while the key node still lies ahead) which key nodes they reach and how often.
// Every start then adds its value to the groups it reaches as many times as it has matches
// there, so a group's values arrive in the order the matches would have brought them (the
// start's value repeated), and the groups form in the order the matches would first meet
// them. The matcher's steps (every extension that passes the pattern itself, whatever the
// WHERE says) are counted as it would count them; a run over its step budget, a condition
// that could fail or an aggregate that fails make the matches instead, so the answers and
// errors are those of the rows.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "graph/cypher/executor/chain_conditions.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/list_estimate.h"
#include "graph/cypher/executor/row_keys.h"
#include "graph/cypher/executor/running_aggregate.h"
#include "graph/pattern_matching/compiled.h"

namespace mavel::cypher::executor {
namespace {

using pattern_matching::EdgeDirection;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;
using pattern_matching::internal::ElementFilter;

constexpr uint32_t kNone = UINT32_MAX;
// The matcher's own cap on a run's steps.
constexpr uint64_t kMaxStepBudget = uint64_t{1} << 31;

uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

struct Aggregate {
  RunningFn fn;
  const ast::Expression* arg;  // a property of the start node; nullptr counts every match
  std::string column;
};

struct Key {
  const ast::ReturnItem* item;
  std::string column;
  bool node;  // the key node itself, bound under the column
};

// One aggregate's reading of the start node, taken once per start.
struct StartValue {
  Value value;
  std::optional<double> number;
};

struct Group {
  uint32_t node;  // the first key node met
  std::vector<Value> key_values;
  std::vector<RunningAggregate> accs;
};

// What the part of the chain beyond a middle node gives: the matcher's steps in it, the
// matches completing it and, while the key node lies ahead, the key nodes they reach with
// their counts, in the order the matches first reach them.
struct Tail {
  uint64_t steps = 0;
  uint64_t count = 0;
  uint32_t begin = 0, end = 0;  // the (key node, count) entries in the pool
};

// The first-hop connections of one start, from a pass over the connection slots.
struct FirstHop {
  uint32_t far = kNone;
  bool mixed = false;
  uint64_t count = 0;
};

enum class FirstHopPlan : uint8_t { Walk, Sweep, FromFar };

// A value per node, held in a flat array over the node slots where a run touches a good share
// of them, else in a hash map, so that a run from a few starts does not pay for clearing an
// array as large as the graph. References stay valid until the next new node is asked for.
template <typename T>
class NodeMemo {
 public:
  void reset(size_t slots, bool dense, T empty) {
    dense_ = dense;
    empty_ = empty;
    flat_.assign(dense ? slots : 0, empty);
    sparse_.clear();
  }
  T& operator[](uint32_t node) {
    if (dense_) return flat_[node];
    return sparse_.try_emplace(node, empty_).first->second;
  }

 private:
  bool dense_ = true;
  T empty_{};
  std::vector<T> flat_;
  absl::flat_hash_map<uint32_t, T> sparse_;
};

class ChainGrouper {
 public:
  ChainGrouper(const CypherExecutor& ex, const pattern_matching::Pattern& pattern)
      : ex_(ex), g_(ex.graph), slots_(ex.graph.node_slot_count()) {
    const auto& el = pattern.elements;
    for (size_t i = 0; i < el.size(); ++i) {
      if (i % 2 == 0) {
        nodes_.push_back(&std::get<NodePattern>(el[i]));
      } else {
        edges_.push_back(&std::get<EdgePattern>(el[i]));
      }
    }
    hops_ = edges_.size();
  }

  // Reads the WHERE and the items; false where the shortcut does not apply.
  bool prepare(const ast::Predicate* filter, std::span<const ast::ReturnItem> items);
  // The grouped rows, or nothing where the matches must be made.
  std::optional<ResultSet> run();

 private:
  std::optional<size_t> position_of(std::string_view name) const {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i]->variable && *nodes_[i]->variable == name) return i;
    }
    return std::nullopt;
  }
  bool names_edge(std::string_view name) const {
    for (const EdgePattern* e : edges_) {
      if (e->variable && *e->variable == name) return true;
    }
    return false;
  }
  bool prepare_conditions(const ast::Predicate* filter);
  bool prepare_item(const ast::ReturnItem& item);
  bool impossible() const;
  uint8_t status(size_t i, uint32_t node);
  template <typename Fn>
  void for_each_step(size_t hop, uint32_t from, Fn fn) const;
  template <typename Fn>
  void walk_list(uint32_t from, bool incoming, const ElementFilter& f, Fn fn) const;
  uint32_t tail(size_t i, uint32_t node);
  void extend(uint32_t start, bool passes, uint32_t far, uint64_t times);
  void reset_memos(size_t starts, double from_starts);
  void note(uint32_t start, uint32_t far);
  void gather_first_hop(FirstHopPlan plan);
  FirstHopPlan plan_first_hop(size_t starts, double from_starts) const;
  bool read_start(uint32_t start);
  void add_to(uint32_t key_node, uint64_t m);
  uint32_t group_of(uint32_t key_node);
  ResultSet rows() const;

  const CypherExecutor& ex_;
  const schema::DirGraph& g_;
  const size_t slots_;
  std::vector<const NodePattern*> nodes_;
  std::vector<const EdgePattern*> edges_;
  size_t hops_ = 0;
  std::vector<ElementFilter> node_filters_, edge_filters_;
  std::vector<std::vector<const ast::Predicate*>> conditions_;  // per node position
  std::vector<std::string> columns_;
  std::vector<Key> keys_;
  std::vector<Aggregate> aggs_;
  std::optional<size_t> key_at_;
  // Per node position: 0 not yet known, 1 fails the pattern, 2 fails the WHERE, 3 passes.
  std::vector<NodeMemo<uint8_t>> status_;
  // Per middle position: the node's entry in tails_, or kNone.
  std::vector<NodeMemo<uint32_t>> tail_of_;
  std::vector<Tail> tails_;
  std::vector<std::pair<uint32_t, uint64_t>> pool_;
  std::vector<std::vector<std::pair<uint32_t, uint64_t>>> scratch_lists_;  // per position
  NodeMemo<uint32_t> seen_at_;  // dedup marks for one list, kNone elsewhere
  uint64_t steps_ = 0, steps_left_ = 0;
  bool failed_ = false;
  bool dense_ = true;          // memos in flat arrays
  uint32_t read_for_ = kNone;  // the start whose readings start_values_ holds
  NodeMemo<FirstHop> first_;
  std::vector<StartValue> start_values_;
  NodeMemo<uint32_t> group_at_;
  std::vector<Group> groups_;
  util::SafeHashMap<RowKey, uint32_t> index_;
  ResultRow scratch_;
};

bool ChainGrouper::prepare_conditions(const ast::Predicate* filter) {
  conditions_.assign(nodes_.size(), {});
  if (filter == nullptr) return true;
  for (const ast::Predicate* c : conjuncts(*filter)) {
    std::vector<std::string> names;
    if (!names_read(*c, ex_.params, names)) return false;
    std::optional<size_t> owner;
    for (const std::string& n : names) {
      if (names_edge(n)) return false;
      std::optional<size_t> at = position_of(n);
      if (!at) continue;
      if (owner && *owner != *at) return false;
      owner = at;
    }
    conditions_[owner.value_or(0)].push_back(c);
  }
  return true;
}

// Keys read one node (the node or a property of it); aggregates are count, sum, avg, min or
// max of a property of the start node, or a count of every match.
bool ChainGrouper::prepare_item(const ast::ReturnItem& item) {
  std::string column = item.alias ? *item.alias : expression_to_string(item.expression);
  const ast::Expression& e = item.expression;
  if (const auto* call = e.as<ast::expr::FunctionCall>(); call && is_aggregate_expression(e)) {
    std::optional<RunningFn> fn = running_fn(call->name);
    if (!fn || call->distinct || call->args.size() != 1) return false;
    const ast::Expression& arg = call->args[0];
    const ast::Expression* read = nullptr;
    if (const auto* p = arg.as<ast::expr::PropertyAccess>()) {
      if (position_of(p->variable) != 0) return false;
      read = &arg;
    } else if (const auto* v = arg.as<ast::expr::Variable>()) {
      if (*fn != RunningFn::Count || (!position_of(v->name) && !names_edge(v->name))) return false;
    } else if (*fn != RunningFn::Count || arg.kind() != ast::ExprKind::Star) {
      return false;
    }
    aggs_.push_back({*fn, read, column});
  } else {
    const auto* v = e.as<ast::expr::Variable>();
    const auto* p = e.as<ast::expr::PropertyAccess>();
    if (v == nullptr && p == nullptr) return false;
    std::optional<size_t> at = position_of(v != nullptr ? v->name : p->variable);
    if (!at || (key_at_ && *key_at_ != *at)) return false;
    key_at_ = at;
    keys_.push_back({&item, column, v != nullptr});
  }
  columns_.push_back(std::move(column));
  return true;
}

bool ChainGrouper::prepare(const ast::Predicate* filter, std::span<const ast::ReturnItem> items) {
  if (!prepare_conditions(filter)) return false;
  for (const ast::ReturnItem& item : items) {
    if (!prepare_item(item)) return false;
  }
  if (!key_at_ || aggs_.empty()) return false;
  // A repeated column name keeps one of its values by the projection's own rules.
  for (size_t i = 0; i < columns_.size(); ++i) {
    for (size_t j = i + 1; j < columns_.size(); ++j) {
      if (columns_[i] == columns_[j]) return false;
    }
  }
  for (const NodePattern* n : nodes_) {
    if (n->node_type && n->node_type->empty()) return false;  // left to the matcher
    node_filters_.push_back(pattern_matching::internal::compile_node_filter(*n, ex_.params));
  }
  for (const EdgePattern* e : edges_) {
    if (e->connection_type && e->connection_type->empty()) return false;
    edge_filters_.push_back(pattern_matching::internal::compile_edge_filter(*e, ex_.params));
  }
  return true;
}

// An element nothing can pass: the matcher then ends before its first step.
bool ChainGrouper::impossible() const {
  for (const ElementFilter& f : node_filters_) {
    if (f.never) return true;
    if (f.type) {
      const std::vector<uint32_t>* list = g_.nodes_of_type(*f.type);
      if (list == nullptr || list->empty()) return true;
    }
  }
  for (const ElementFilter& f : edge_filters_) {
    if (f.never) return true;
  }
  return false;
}

uint8_t ChainGrouper::status(size_t i, uint32_t node) {
  uint8_t& s = status_[i][node];
  if (s != 0) return s;
  s = 1;
  if (!pattern_matching::internal::node_index_passes(g_, node, node_filters_[i])) return s;
  s = 3;
  if (conditions_[i].empty()) return s;
  scratch_.node_bindings.clear();
  scratch_.node_bindings.insert_or_assign(*nodes_[i]->variable, node);
  for (const ast::Predicate* c : conditions_[i]) {
    util::Result<bool> r = ex_.evaluate_predicate(*c, scratch_);
    if (!r.ok() || !*r) {  // cannot fail (checked); a failure would only drop the node
      s = 2;
      break;
    }
  }
  return s;
}

// Calls fn(far node) for each connection of hop `hop` from `from` that passes the hop's
// tests, in the matcher's order (outgoing before incoming).
template <typename Fn>
void ChainGrouper::for_each_step(size_t hop, uint32_t from, Fn fn) const {
  const EdgeDirection dir = edges_[hop]->direction;
  if (dir != EdgeDirection::Incoming) walk_list(from, false, edge_filters_[hop], fn);
  if (dir != EdgeDirection::Outgoing) walk_list(from, true, edge_filters_[hop], fn);
}

// Calls fn(far node) for each connection in one list of `from` that passes `f`. Lists jump
// around memory: the next connection is loaded while this one is tested.
template <typename Fn>
void ChainGrouper::walk_list(uint32_t from, bool incoming, const ElementFilter& f, Fn fn) const {
  const auto& graph = g_.graph();
  uint32_t e = incoming ? graph.first_in_edge(from) : graph.first_out_edge(from);
  while (e != stable_graph::kNoIndex) {
    const uint32_t next = incoming ? graph.next_in_edge(e) : graph.next_out_edge(e);
    graph.prefetch_edge_links(next);
    if (pattern_matching::internal::edge_passes(graph.linked_edge(e), f)) {
      const stable_graph::Endpoints ends = graph.linked_endpoints(e);
      fn(incoming ? ends.source : ends.target);
    }
    e = next;
  }
}

// The tail beyond `node` at middle position i (0 < i < hops), worked out once.
uint32_t ChainGrouper::tail(size_t i, uint32_t node) {
  if (tail_of_[i][node] != kNone) return tail_of_[i][node];
  Tail t;
  std::vector<std::pair<uint32_t, uint64_t>>& list = scratch_lists_[i];
  list.clear();
  const bool listing = i < *key_at_;
  for_each_step(i, node, [&](uint32_t far) {
    const uint8_t s = status(i + 1, far);
    if (s == 1) return;
    Tail sub;
    sub.count = 1;
    if (i + 1 < hops_) sub = tails_[tail(i + 1, far)];
    t.steps = sat_add(t.steps, sat_add(1, sub.steps));
    if (s != 3 || sub.count == 0) return;
    t.count = sat_add(t.count, sub.count);
    if (!listing) {
      return;
    } else if (i + 1 == *key_at_) {
      list.emplace_back(far, sub.count);
    } else {
      for (uint32_t k = sub.begin; k < sub.end; ++k) list.push_back(pool_[k]);
    }
  });
  // One entry per key node, where it first appears.
  size_t w = 0;
  for (size_t r = 0; r < list.size(); ++r) {
    uint32_t& at = seen_at_[list[r].first];
    if (at != kNone) {
      list[at].second = sat_add(list[at].second, list[r].second);
    } else {
      at = static_cast<uint32_t>(w);
      list[w++] = list[r];
    }
  }
  list.resize(w);
  for (const auto& entry : list) seen_at_[entry.first] = kNone;
  t.begin = static_cast<uint32_t>(pool_.size());
  pool_.insert(pool_.end(), list.begin(), list.end());
  t.end = static_cast<uint32_t>(pool_.size());
  tails_.push_back(t);
  tail_of_[i][node] = static_cast<uint32_t>(tails_.size() - 1);
  return tail_of_[i][node];
}

// The aggregates' readings of a start node; false when one fails.
bool ChainGrouper::read_start(uint32_t start) {
  scratch_.node_bindings.clear();
  // An anonymous start is read by no aggregate (only counts of the chain take it).
  if (!nodes_[0]->variable) return true;
  scratch_.node_bindings.insert_or_assign(*nodes_[0]->variable, start);
  for (size_t a = 0; a < aggs_.size(); ++a) {
    if (aggs_[a].arg == nullptr) continue;
    util::Result<Value> v = ex_.evaluate_expression(*aggs_[a].arg, scratch_);
    if (!v.ok()) return false;
    StartValue& sv = start_values_[a];
    sv.value = std::move(v).value();
    sv.number = numeric_value(sv.value);
  }
  return true;
}

uint32_t ChainGrouper::group_of(uint32_t key_node) {
  uint32_t& at = group_at_[key_node];
  if (at != kNone) return at;
  scratch_.node_bindings.clear();
  scratch_.node_bindings.insert_or_assign(*nodes_[*key_at_]->variable, key_node);
  RowKey key;
  std::vector<Value> values;
  for (const Key& k : keys_) {
    util::Result<Value> v = ex_.evaluate_expression(k.item->expression, scratch_);
    values.push_back(v.ok() ? std::move(v).value() : Value::null());
    key.parts.push_back(k.node ? KeyPart::of_node(key_node) : KeyPart::of_value(values.back()));
  }
  auto [pos, inserted] = index_.try_emplace(std::move(key), static_cast<uint32_t>(groups_.size()));
  if (inserted) {
    groups_.push_back({key_node, std::move(values), std::vector<RunningAggregate>(aggs_.size())});
  }
  at = pos->second;
  return at;
}

// Adds the current start's readings m times to the group of `key_node`.
void ChainGrouper::add_to(uint32_t key_node, uint64_t m) {
  Group& group = groups_[group_of(key_node)];
  for (size_t a = 0; a < aggs_.size(); ++a) {
    RunningAggregate& acc = group.accs[a];
    const StartValue& sv = start_values_[a];
    switch (aggs_[a].fn) {
      case RunningFn::Count:
        if (aggs_[a].arg == nullptr || !sv.value.is_null()) acc.add_count(m);
        break;
      case RunningFn::Sum:
      case RunningFn::Avg:
        if (sv.number) acc.add_number(*sv.number, m);
        break;
      case RunningFn::Min:
      case RunningFn::Max:
        // The same value again never replaces the candidate: once is as good as m times.
        acc.add(aggs_[a].fn, sv.value);
        break;
    }
  }
}

// Takes one start through `times` first-hop connections to `far`: counts the matcher's steps
// and, when the start passes, adds it to the groups the matches reach.
void ChainGrouper::extend(uint32_t start, bool passes, uint32_t far, uint64_t times) {
  const uint8_t s = status(1, far);
  if (s == 1) return;
  const Tail sub = hops_ > 1 ? tails_[tail(1, far)] : Tail{0, 1, 0, 0};
  steps_ = sat_add(steps_, sat_mul(times, sat_add(1, sub.steps)));
  // Each match is a step: within the budget, no count below is out of bounds.
  if (steps_ > steps_left_) failed_ = true;
  if (!passes || s != 3 || sub.count == 0 || failed_) return;
  if (read_for_ != start) {
    read_for_ = start;
    if (!read_start(start)) {
      failed_ = true;
      return;
    }
  }
  if (*key_at_ == 0) {
    add_to(start, sat_mul(times, sub.count));
  } else if (*key_at_ == 1) {
    add_to(far, sat_mul(times, sub.count));
  } else {
    for (uint32_t k = sub.begin; k < sub.end; ++k) {
      add_to(pool_[k].first, sat_mul(times, pool_[k].second));
    }
  }
}

// Notes one first-hop connection from `start` to `far`.
void ChainGrouper::note(uint32_t start, uint32_t far) {
  FirstHop& f = first_[start];
  if (f.count == 0) {
    f.far = far;
  } else if (f.far != far) {
    f.mixed = true;
  }
  ++f.count;
}

// The first hop of every start gathered ahead: per start the far node of its connections and
// how many there are, or `mixed` where they reach several far nodes (those starts walk their
// lists, which fixes the order their groups form in). Gathered from one pass over the
// connection slots, or from the lists of the far candidates.
void ChainGrouper::gather_first_hop(FirstHopPlan plan) {
  first_.reset(slots_, dense_, FirstHop{});
  const EdgeDirection dir = edges_[0]->direction;
  const ElementFilter& f = edge_filters_[0];
  if (plan == FirstHopPlan::FromFar) {
    for (uint32_t far : *g_.nodes_of_type(*node_filters_[1].type)) {
      // A removed node leaves a mark in its type list until the list is compacted.
      if (!g_.is_live_node_of_type(far, *node_filters_[1].type) || status(1, far) == 1) continue;
      // Seen from the far end, the hop runs the other way.
      if (dir != EdgeDirection::Incoming) {
        for (auto adj : g_.in_edges(far)) {
          if (pattern_matching::internal::edge_passes(adj.data, f)) note(adj.other, far);
        }
      }
      if (dir != EdgeDirection::Outgoing) {
        for (auto adj : g_.out_edges(far)) {
          if (pattern_matching::internal::edge_passes(adj.data, f)) note(adj.other, far);
        }
      }
    }
    return;
  }
  const auto& graph = g_.graph();
  for (uint32_t e : graph.edge_indices()) {
    if (!pattern_matching::internal::edge_passes(graph.linked_edge(e), f)) continue;
    const stable_graph::Endpoints ends = graph.linked_endpoints(e);
    if (dir != EdgeDirection::Incoming) note(ends.source, ends.target);
    if (dir != EdgeDirection::Outgoing) note(ends.target, ends.source);
  }
}

// How the first hop is taken: by walking each start's lists (scattered reads, cheap for a few
// starts), by one pass over every connection slot (in order), or by walking the lists of the
// far candidates where they are fewer than the starts and their lists hold fewer entries.
// `from_starts` is the estimated entries of the starts' lists.
FirstHopPlan ChainGrouper::plan_first_hop(size_t starts, double from_starts) const {
  // A connection read at a scattered place costs about this many read in order.
  constexpr double kScatterCost = 4;
  const EdgeDirection dir = edges_[0]->direction;
  double from_far = from_starts + 1;
  if (node_filters_[1].type) {
    const std::vector<uint32_t>* far = g_.nodes_of_type(*node_filters_[1].type);
    if (far == nullptr) {
      from_far = 0;
    } else if (far->size() < starts) {
      // Seen from the far end, the hop runs the other way.
      from_far = estimated_list_entries(g_, *far, dir != EdgeDirection::Outgoing,
                                        dir != EdgeDirection::Incoming);
    }
  }
  const double lists = std::min(from_starts, from_far);
  if (lists * kScatterCost >= static_cast<double>(g_.edge_slot_count())) {
    return FirstHopPlan::Sweep;
  }
  return from_far < from_starts ? FirstHopPlan::FromFar : FirstHopPlan::Walk;
}

void ChainGrouper::reset_memos(size_t starts, double from_starts) {
  // Flat arrays once the starts and their connections are more than a few in a hundred nodes:
  // clearing an array costs far less per slot than a hash map per node touched.
  dense_ = 64 * (static_cast<double>(starts) + from_starts) >= static_cast<double>(slots_);
  status_.resize(nodes_.size());
  for (NodeMemo<uint8_t>& m : status_) m.reset(slots_, dense_, 0);
  tail_of_.resize(hops_);
  for (size_t i = 1; i < hops_; ++i) tail_of_[i].reset(slots_, dense_, kNone);
  scratch_lists_.resize(hops_);
  seen_at_.reset(slots_, dense_, kNone);
  group_at_.reset(slots_, dense_, kNone);
  start_values_.resize(aggs_.size());
}

std::optional<ResultSet> ChainGrouper::run() {
  if (impossible()) return rows();
  auto matcher =
      pattern_matching::PatternExecutor::make_lightweight_with_params(g_, std::nullopt, ex_.params);
  // Over the step budget the matcher reports the overrun: the matches are made for that.
  const uint64_t budget = std::min(matcher.step_budget, kMaxStepBudget);
  if (ex_.pattern_steps > budget) return std::nullopt;
  steps_left_ = budget - ex_.pattern_steps;
  const std::vector<uint32_t> starts = matcher.find_matching_nodes(*nodes_[0]);
  const EdgeDirection dir = edges_[0]->direction;
  const double from_starts = estimated_list_entries(g_, starts, dir != EdgeDirection::Incoming,
                                                    dir != EdgeDirection::Outgoing);
  reset_memos(starts.size(), from_starts);
  const FirstHopPlan plan = plan_first_hop(starts.size(), from_starts);
  const bool gathered = plan != FirstHopPlan::Walk;
  if (gathered) gather_first_hop(plan);
  for (uint32_t start : starts) {
    // A request to stop hands the query back to the row path, which ends it at its first poll.
    if (ex_.cancel.tick()) return std::nullopt;
    const bool passes = status(0, start) == 3;
    if (gathered && !first_[start].mixed) {
      if (first_[start].count > 0) extend(start, passes, first_[start].far, first_[start].count);
    } else {
      for_each_step(0, start, [&](uint32_t far) { extend(start, passes, far, 1); });
    }
    if (failed_) return std::nullopt;
  }
  ex_.pattern_steps += steps_;
  return rows();
}

ResultSet ChainGrouper::rows() const {
  ResultSet rs;
  rs.columns = columns_;
  rs.rows.reserve(groups_.size());
  for (const Group& group : groups_) {
    ResultRow row;
    for (size_t k = 0; k < keys_.size(); ++k) {
      row.projected.insert_or_assign(keys_[k].column, group.key_values[k]);
      if (keys_[k].node) row.node_bindings.insert_or_assign(keys_[k].column, group.node);
    }
    for (size_t a = 0; a < aggs_.size(); ++a) {
      row.projected.insert_or_assign(aggs_[a].column, group.accs[a].result(aggs_[a].fn));
    }
    rs.rows.push_back(std::move(row));
  }
  return rs;
}

}  // namespace

std::optional<ResultSet> CypherExecutor::group_chain(const ast::MatchClause& clause,
                                                     const ResultSet& rs,
                                                     const ast::Predicate* filter,
                                                     std::span<const ast::ReturnItem> items) const {
  if (rs.rows.size() != 1 || !rs.rows.front().is_blank()) return std::nullopt;
  ChainGrouper grouper(*this, clause.patterns[0]);
  if (!grouper.prepare(filter, items)) return std::nullopt;
  return grouper.run();
}

}  // namespace mavel::cypher::executor
