/*
 * Answers, row by row, whether the node a row binds at one end of a single-hop pattern has at
 * least one matching connection. plan accepts only a node-edge-node pattern whose names are
 * distinct and whose parameters are all given. The first row that binds an end fixes the near
 * side, and compile then prepares the filters and the cost of one full pass. Rows are first
 * answered by walking the near node's connections, with each walk added to a running cost. Once
 * that cost reaches the pass cost, build marks every qualifying near node in a bitset, and later
 * rows just read a bit. An empty optional tells the caller this object gives no answer for that
 * row.
 */
#include "graph/cypher/executor/semi_join.h"

#include <algorithm>
#include <new>
#include <variant>

#include "graph/cypher/executor/connection_pass.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/pattern_matching/compiled.h"
#include "util/work_count.h"

namespace mavel::cypher::executor {
namespace {

using pattern_matching::EdgeDirection;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;
using pattern_matching::PropertyMatcher;
using pattern_matching::PropertyMatchers;
using pattern_matching::internal::ElementFilter;

// What a row walked from its node costs beyond its connections, and what one walked
// connection costs, both in slots of the store's one pass: the pass reads the slots in order,
// a walk finds each connection and its far node anywhere.
constexpr uint64_t kRowCost = 4;
constexpr uint64_t kStepCost = 6;
// Connections a walk reads between two polls for a stop request.
constexpr uint64_t kPollSteps = 4096;

// True when every parameter the map names is given (a missing one is the walk's to report).
bool parameters_given(const std::optional<PropertyMatchers>& map, const Params& params) {
  if (!map) return true;
  for (const auto& [key, matcher] : *map) {
    // Only EqualsParam matchers need a parameter; if one is missing, plan leaves the pattern
    // unusable so the ordinary walk reports it.
    if (matcher.kind == PropertyMatcher::Kind::EqualsParam && !params.contains(matcher.parameter)) {
      return false;
    }
  }
  return true;
}

// True when the element tests nothing: every live node passes.
bool tests_nothing(const NodePattern& node) {
  return !node.node_type && (!node.properties || node.properties->empty());
}

// True when the row holds `name` in any way.
bool mentions(const ResultRow& row, const std::string& name) {
  // An empty name is an anonymous element, which no row can hold.
  return !name.empty() && (row.node(name) != nullptr || row.value(name) != nullptr ||
                           row.edge(name) != nullptr || row.path(name) != nullptr);
}

// Per node slot, 1 where the live node passes the element's tests; empty where every live
// node passes. Counts the slots read.
std::vector<uint8_t> passing_nodes(const schema::DirGraph& g, const NodePattern& node,
                                   const Params& params) {
  if (tests_nothing(node)) return {};
  const ElementFilter f = pattern_matching::internal::compile_node_filter(node, params);
  const uint32_t slots = g.node_slot_count();
  // At least one entry is kept even with zero slots, so "none pass" can never be read as the empty
  // "all pass".
  std::vector<uint8_t> pass(std::max<uint32_t>(slots, 1), 0);
  // A filter that can never pass gives all zeros without reading any node.
  if (f.never) return pass;
  testing::work().semi_join_steps += slots;
  for (uint32_t i = 0; i < slots; ++i) {
    pass[i] = pattern_matching::internal::node_index_passes(g, i, f) ? 1 : 0;
  }
  return pass;
}

}  // namespace

std::unique_ptr<HopSemiJoin> HopSemiJoin::plan(const CypherExecutor& ex,
                                               const pattern_matching::Pattern& pattern) {
  std::unique_ptr<HopSemiJoin> out(new HopSemiJoin());
  out->pattern_ = &pattern;
  const auto& el = pattern.elements;
  // Path-only rows, copied edge properties and patterns of any length other than three are left to
  // the ordinary walk.
  if (row_path_only() || ex.copy_edge_properties || el.size() != 3) return out;
  const auto* first = std::get_if<NodePattern>(&el[0]);
  const auto* edge = std::get_if<EdgePattern>(&el[1]);
  const auto* last = std::get_if<NodePattern>(&el[2]);
  if (first == nullptr || edge == nullptr || last == nullptr || edge->var_length) return out;
  if (!parameters_given(first->properties, ex.params) ||
      !parameters_given(last->properties, ex.params) ||
      !parameters_given(edge->properties, ex.params)) {
    return out;
  }
  // Anonymous elements get empty names.
  out->ends_[0] = first->variable.value_or("");
  out->ends_[1] = last->variable.value_or("");
  out->edge_name_ = edge->variable.value_or("");
  // A name written twice ties the elements together: such a pattern is walked.
  const std::string& a = out->ends_[0];
  const std::string& b = out->ends_[1];
  const std::string& e = out->edge_name_;
  if ((!a.empty() && (a == b || a == e)) || (!b.empty() && b == e)) return out;
  // At least one end must be named, or no row could ever bind the near node.
  out->usable_ = !a.empty() || !b.empty();
  return out;
}

util::Result<std::optional<bool>> HopSemiJoin::answer(const CypherExecutor& ex,
                                                      const ResultRow& row) {
  using Out = std::optional<bool>;
  if (!usable_ || ex.match_reads != nullptr) return Out();
  // The near side is fixed by the first row that binds an end, preferring the first element;
  // compile and the bitset depend on it, so later rows keep it.
  if (near_ < 0) {
    if (!ends_[0].empty() && row.node(ends_[0]) != nullptr) {
      near_ = 0;
    } else if (!ends_[1].empty() && row.node(ends_[1]) != nullptr) {
      near_ = 1;
    } else {
      return Out();
    }
  }
  const uint32_t* slot = row.node(ends_[near_]);
  // A far end or edge the row already holds would restrict the match, so that row is handed back
  // to the caller.
  if (slot == nullptr || mentions(row, ends_[1 - near_]) || mentions(row, edge_name_)) {
    return Out();
  }
  if (bits_.empty()) {
    if (!compiled_) compile(ex);
    MG_ASSIGN_OR_RETURN(bool found, walk(ex, *slot));
    // The rows pay for the set once they have walked what its pass reads; a set that does
    // not fit leaves the rows walking.
    if (!refused_ && spent_ >= pass_cost_) {
      MG_ASSIGN_OR_RETURN(bool made, build(ex));
      // A refused build is not retried; later rows keep walking.
      if (!made) refused_ = true;
    }
    return Out(found);
  }
  if (ex.cancel.tick()) return util::cancelled_error();
  const size_t word = *slot / 64;
  // A slot past the bitset, such as a node added after build, reads as no match.
  return Out(word < bits_.size() && ((bits_[word] >> (*slot % 64)) & 1) != 0);
}

void HopSemiJoin::compile(const CypherExecutor& ex) {
  const schema::DirGraph& g = ex.graph;
  const auto& el = pattern_->elements;
  const auto& edge = std::get<EdgePattern>(el[1]);
  const NodePattern& near = std::get<NodePattern>(el[near_ == 0 ? 0 : 2]);
  const NodePattern& far = std::get<NodePattern>(el[near_ == 0 ? 2 : 0]);
  near_filter_ = pattern_matching::internal::compile_node_filter(near, ex.params);
  far_filter_ = pattern_matching::internal::compile_node_filter(far, ex.params);
  edge_filter_ = pattern_matching::internal::compile_edge_filter(edge, ex.params);
  near_tests_ = !tests_nothing(near);
  far_tests_ = !tests_nothing(far);
  const EdgeDirection from_near =
      near_ == 0 ? edge.direction : pattern_matching::turned(edge.direction);
  out_ = from_near != EdgeDirection::Incoming;
  in_ = from_near != EdgeDirection::Outgoing;
  note_plan("exists-walk");
  pass_cost_ = g.edge_slot_count() + (near_tests_ ? g.node_slot_count() : 0) +
               (far_tests_ ? g.node_slot_count() : 0);
  compiled_ = true;
}

util::Result<bool> HopSemiJoin::walk(const CypherExecutor& ex, uint32_t near) {
  const schema::DirGraph& g = ex.graph;
  spent_ += kRowCost;
  if (ex.cancel.tick()) return util::cancelled_error();
  // A dead node slot never matches.
  if (!g.is_live_node(near)) return false;
  if (near_tests_ && !pattern_matching::internal::node_index_passes(g, near, near_filter_)) {
    return false;
  }
  if (edge_filter_.never || far_filter_.never) return false;
  uint64_t steps = 0;
  bool stopped = false;
  auto through = [&](const auto& list) {
    for (const auto& adj : list) {
      ++steps;
      // Cancellation is polled once per 4096 connections read, with the whole batch passed to
      // tick.
      if (steps % kPollSteps == 0 && ex.cancel.tick(kPollSteps)) {
        stopped = true;
        return false;
      }
      if (!pattern_matching::internal::edge_passes(adj.data, edge_filter_)) continue;
      if (!far_tests_ || pattern_matching::internal::node_index_passes(g, adj.other, far_filter_)) {
        return true;
      }
    }
    return false;
  };
  // Incoming connections are read only if the outgoing ones found nothing.
  const bool found = (out_ && through(g.out_edges(near))) || (in_ && through(g.in_edges(near)));
  // Cost and work counters are charged even when the walk was stopped.
  spent_ += steps * kStepCost;
  testing::work().match_steps += steps;
  if (stopped) return util::cancelled_error();
  return found;
}

util::Result<bool> HopSemiJoin::build(const CypherExecutor& ex) {
  const schema::DirGraph& g = ex.graph;
  const auto& el = pattern_->elements;
  const NodePattern& near = std::get<NodePattern>(el[near_ == 0 ? 0 : 2]);
  const NodePattern& far = std::get<NodePattern>(el[near_ == 0 ? 2 : 0]);
  // Seen from the near node: a connection that leaves it, comes into it, or either.
  const bool near_source = out_;
  const bool near_target = in_;

  const uint64_t slots = g.node_slot_count();
  // The +1 keeps at least one word: 130 slots give 3 words, and 0 slots give 1.
  const size_t words = static_cast<size_t>(slots / 64 + 1);
  uint64_t bytes = words * sizeof(uint64_t);
  for (const NodePattern* n : {&near, &far}) {
    // Each end that tests something also needs one byte per slot from passing_nodes.
    if (!tests_nothing(*n)) bytes += slots;
  }
  io_operations::GrowthBudget budget(ex.memory_figure);
  std::vector<uint8_t> near_pass, far_pass;
  try {
    // Running over the memory budget returns false rather than an error, which makes answer stop
    // trying to build.
    if (!budget.add(bytes)) return false;
    bits_.assign(words, 0);
    near_pass = passing_nodes(g, near, ex.params);
    far_pass = passing_nodes(g, far, ex.params);
  } catch (const std::bad_alloc&) {
    // A partial bitset is dropped, so answer keeps walking rows instead of reading a half-built
    // set.
    bits_.clear();
    return false;
  }
  const ElementFilter& filter = edge_filter_;
  const auto& graph = g.graph();
  uint64_t* bits = bits_.data();
  const uint8_t* near_ok = near_pass.empty() ? nullptr : near_pass.data();
  const uint8_t* far_ok = far_pass.empty() ? nullptr : far_pass.data();
  auto mark = [&](uint32_t at, uint32_t other) {
    // A null pass table means every node passes; only the near endpoint `at` is marked.
    if ((near_ok == nullptr || near_ok[at] != 0) && (far_ok == nullptr || far_ok[other] != 0)) {
      bits[at / 64] |= uint64_t{1} << (at % 64);
    }
  };
  testing::work().semi_join_steps += g.edge_slot_count();
  bool whole = true;
  if (!filter.never) {
    whole = for_each_connection_polled(graph, ex.cancel, [&](uint32_t e) {
      if (!pattern_matching::internal::edge_passes(graph.linked_edge(e), filter)) return;
      const stable_graph::Endpoints ends = graph.linked_endpoints(e);
      // Connection 3→7 marks 3 when the near node may be the source, and marks 7 when it may be
      // the target; an undirected edge checks both.
      if (near_source) mark(ends.source, ends.target);
      if (near_target) mark(ends.target, ends.source);
    });
  }
  if (!whole) {
    // A cancelled build leaves no bitset and returns the cancellation as an error.
    bits_.clear();
    return util::cancelled_error();
  }
  note_plan("semi-join");
  return true;
}

}  // namespace mavel::cypher::executor
