// The chain aggregation's computed aggregate arguments (numeric_expr.h read per node or
// connection) and the ranking of its groups from a sparse walk's lists: apart from the sweeps
// of chain_aggregate.cpp.

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <vector>

#include "graph/cypher/executor/chain_aggregator.h"
#include "util/work_count.h"

namespace mavel::cypher::executor::chain {

bool ChainAggregator::compile_program(AggPlan& agg, bool node) const {
  const NumericExpr& program = *agg.program;
  for (const ast::Predicate* c : program.conditions()) {
    std::unique_ptr<SlotCondition> test = SlotCondition::compile(ex_, *c, program.name(), node);
    if (test == nullptr) return false;
    agg.program_tests.push_back(std::move(test));
  }
  for (const std::string& property : program.properties()) {
    if (node) {
      NodeRead r;
      r.stored = !node_field(property);
      if (r.stored) r.name = interner::Symbol::find(property);
      agg.program_reads.push_back(r);
      agg.program_block.on = program.properties().size() == agg.program_reads.size() &&
                             std::all_of(agg.program_reads.begin(), agg.program_reads.end(),
                                         [](const NodeRead& x) { return x.stored; });
    } else {
      agg.program_symbols.push_back(property == "connection_type" || property == "type"
                                        ? std::nullopt
                                        : interner::Symbol::find(property));
    }
  }
  return true;
}

namespace {
constexpr size_t kProgramBlock = 256;
// Blocks computed before the block before them was used up: the nodes are not asked for in
// the order of the entries, and the blocks stop.
constexpr uint32_t kProgramMisses = 8;
}  // namespace

void ChainAggregator::program_node_block(AggPlan& agg, uint32_t v) const {
  using Lane = NumericExpr::Lane;
  ProgramBlock& block = agg.program_block;
  const NumericExpr& program = *agg.program;
  // The nodes read_values() asks for next: those with matches at the position.
  const std::vector<uint64_t>& side = agg.at <= key_at_ ? prefixes_[agg.at] : suffixes_[agg.at];
  block.slots.clear();
  block.next = 0;
  block.slots.push_back(slot_of(v));
  for (size_t u = size_t{v} + 1;
       u < slots_ && block.slots.size() < kProgramBlock && u - v < 16 * kProgramBlock; ++u) {
    if (side[u] != 0) block.slots.push_back(slot_of(static_cast<uint32_t>(u)));
  }
  const size_t n = block.slots.size();
  const size_t properties = program.properties().size();
  block.reads.resize(properties);
  block.read_at.resize(properties);
  for (size_t k = 0; k < properties; ++k) {
    block.reads[k].resize(n);
    block.read_at[k] = block.reads[k].data();
  }
  for (size_t j = 0; j < n; ++j) {
    const schema::NodeData::Locator* loc = g_.locate(block.slots[j]);
    for (size_t k = 0; k < properties; ++k) {
      const schema::Column* column =
          loc == nullptr ? nullptr : agg.program_reads[k].column_at(g_, *loc);
      block.reads[k][j] =
          column == nullptr ? Lane::null() : NumericExpr::lane_of_cell(*column, loc->row);
    }
  }
  auto test = [&](uint32_t k, const uint32_t* lanes, size_t count, uint8_t* pass) {
    block.tested.resize(count);
    for (size_t j = 0; j < count; ++j) block.tested[j] = block.slots[lanes[j]];
    agg.program_tests[k]->holds_many(block.tested.data(), count, pass);
  };
  block.lanes.resize(n);
  program.eval_block(n, block.read_at.data(), test, block.scratch, block.lanes.data());
}

std::optional<NumericExpr::Lane> ChainAggregator::program_block_lane(AggPlan& agg,
                                                                     uint32_t slot) const {
  ProgramBlock& block = agg.program_block;
  if (!block.on) return std::nullopt;
  if (block.next >= block.slots.size() || block.slots[block.next] != slot) {
    if (block.next < block.slots.size() && ++block.misses > kProgramMisses) {
      block.on = false;
    } else if (const uint32_t v = entry_of(slot); v != kNone) {
      program_node_block(agg, v);
    }
  }
  if (block.on && block.next < block.slots.size() && block.slots[block.next] == slot) {
    return block.lanes[block.next++];
  }
  return std::nullopt;
}

std::optional<Value> ChainAggregator::program_node_eval(AggPlan& agg, uint32_t slot) const {
  const NumericExpr& program = *agg.program;
  auto read = [&](uint32_t k) {
    NodeRead& r = agg.program_reads[k];
    if (r.stored) return stored_value(r, slot);
    const schema::NodeData* n = g_.node(slot);
    return n == nullptr ? Value::null() : resolve_node_property(g_, *n, program.properties()[k]);
  };
  auto test = [&](uint32_t k) { return agg.program_tests[k]->holds(slot); };
  return program.eval(read, test);
}

std::optional<Value> ChainAggregator::program_node_value(AggPlan& agg, uint32_t slot) const {
  if (const std::optional<NumericExpr::Lane> x = program_block_lane(agg, slot)) {
    switch (x->kind) {
      case NumericExpr::Lane::Kind::Null:
        return Value::null();
      case NumericExpr::Lane::Kind::Int:
        return Value::int64(x->i);
      case NumericExpr::Lane::Kind::Float:
        return Value::float64(x->f);
      case NumericExpr::Lane::Kind::Other:
        break;  // computed alone
    }
  }
  return program_node_eval(agg, slot);
}

// The counts, or the weights and sums, of a computed argument at its position, filled from
// the block's lanes as read_values() and gather() would from the values: a lane the block
// leaves to the evaluation is computed alone; no value made per node otherwise.
util::Result<bool> ChainAggregator::gather_program(size_t a, const std::vector<uint64_t>& side,
                                                   Gathered& out) {
  using Kind = NumericExpr::Lane::Kind;
  AggPlan& agg = aggs_[a];
  const bool count = agg.fn == RunningFn::Count;
  if (count) {
    out.counts.assign(slots_, 0);
  } else {
    out.weights.assign(slots_, 0.0);
    out.sums.assign(slots_, 0.0);
  }
  for (uint32_t v = 0; v < slots_; ++v) {
    if (side[v] == 0) continue;
    const uint32_t slot = slot_of(v);
    std::optional<NumericExpr::Lane> x = program_block_lane(agg, slot);
    std::optional<Value> alone;
    if (!x || x->kind == Kind::Other) alone = program_node_eval(agg, slot);
    if ((v + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) {
      return util::cancelled_error();
    }
    std::optional<double> number;
    bool present = false;
    if (x && x->kind != Kind::Other) {
      present = x->kind != Kind::Null;
      if (x->kind == Kind::Int) number = static_cast<double>(x->i);
      if (x->kind == Kind::Float) number = x->f;
    } else {
      if (!alone) return false;
      present = !alone->is_null();
      if (!count) number = numeric_value(*alone);
    }
    if (count) {
      if (present) out.counts[v] = side[v];
    } else if (number) {
      const double w = static_cast<double>(side[v]);
      out.weights[v] = w;
      out.sums[v] = *number * w;
    }
  }
  return true;
}

// Min or max of a computed argument whose values at the position are numbers of one kind that
// doubles order exactly: the best node per entry and its number, from the block's lanes. False
// where a lane is left to the evaluation, or another kind, NaN, -0.0 or an integer past 2^53
// is met: the values decide then.
util::Result<bool> ChainAggregator::program_extremes(size_t a, const std::vector<uint64_t>& side,
                                                     Gathered& out) {
  using Kind = NumericExpr::Lane::Kind;
  constexpr int64_t kExact = int64_t{1} << 53;
  AggPlan& agg = aggs_[a];
  if (!agg.program_block.on) return false;
  std::vector<double> keys(slots_, 0.0);
  std::vector<uint32_t> best(slots_, kNone);
  std::optional<Kind> kind;
  bool open = false;
  for (uint32_t v = 0; v < slots_ && !open; ++v) {
    if ((v + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) return util::cancelled_error();
    if (side[v] == 0) continue;
    const std::optional<NumericExpr::Lane> x = program_block_lane(agg, slot_of(v));
    if (x && x->kind == Kind::Null) continue;
    open = !x || x->kind == Kind::Other || (kind && *kind != x->kind) ||
           (x->kind == Kind::Float && (std::isnan(x->f) || (x->f == 0 && std::signbit(x->f)))) ||
           (x->kind == Kind::Int && (x->i > kExact || x->i < -kExact));
    if (open) break;
    kind = x->kind;
    keys[v] = x->kind == Kind::Int ? static_cast<double>(x->i) : x->f;
    best[v] = v;
  }
  if (open) {
    // (the values are read from the first node again)
    agg.program_block.slots.clear();
    agg.program_block.next = 0;
    return false;
  }
  out.best = std::move(best);
  out.keys = std::move(keys);
  values_[a].clear();
  return true;
}

std::optional<Value> ChainAggregator::program_edge_value(AggPlan& agg, uint32_t e) const {
  const NumericExpr& program = *agg.program;
  const schema::EdgeData& data = g_.graph().linked_edge(e);
  auto read = [&](uint32_t k) {
    if (const std::optional<interner::Symbol>& name = agg.program_symbols[k]) {
      const Value* x = data.properties.get(*name);
      return x == nullptr ? Value::null() : *x;
    }
    const std::string& property = program.properties()[k];
    if (property == "connection_type" || property == "type") {
      return Value::string(data.connection_type.view());
    }
    return Value::null();  // a name no connection has
  };
  auto test = [&](uint32_t k) { return agg.program_tests[k]->holds(e); };
  return program.eval(read, test);
}

// key_order() from the lists of a sparse walk, which hold every connection of each hop that
// passes its tests between nodes that pass theirs: a node of the next position is first met
// through its connection from the earliest ranked node before it (its outgoing list before
// its incoming one), so the nodes are ranked by that without reading the lists of the nodes
// before them. Nodes first met through the same list of the same node are ranked by walking
// that list.
util::Result<std::optional<std::vector<uint32_t>>> ChainAggregator::rank_by_lists(
    std::vector<uint32_t> order) {
  const auto& graph = g_.graph();
  std::vector<uint32_t> rank(slots_, kNone);
  std::vector<uint64_t> first(slots_, UINT64_MAX);  // rank << 1 | (met through incoming)
  std::vector<uint8_t> tied(slots_, 0);
  std::vector<uint32_t> fars, next;
  for (size_t hop = 0; hop < key_at_; ++hop) {
    for (size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<uint32_t>(i);
    const EdgeDirection dir = edges_[hop]->direction;
    const std::vector<uint8_t>& pass = pass_[hop + 1];
    fars.clear();
    auto offer = [&](uint32_t near, uint32_t far, uint64_t incoming) {
      if (rank[near] == kNone || pass[far] == 0) return;
      const uint64_t key = uint64_t{rank[near]} << 1 | incoming;
      if (first[far] == UINT64_MAX) fars.push_back(far);
      first[far] = std::min(first[far], key);
    };
    const std::vector<stable_graph::Endpoints>& list = hop_lists_[hop];
    testing::work().chain_steps += list.size();
    for (size_t i = 0; i < list.size(); ++i) {
      if ((i + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) {
        return util::cancelled_error();
      }
      if (dir != EdgeDirection::Incoming) offer(list[i].source, list[i].target, 0);
      if (dir != EdgeDirection::Outgoing) offer(list[i].target, list[i].source, 1);
    }
    std::sort(fars.begin(), fars.end(),
              [&](uint32_t a, uint32_t b) { return first[a] < first[b]; });
    next.clear();
    for (size_t i = 0; i < fars.size();) {
      size_t j = i + 1;
      while (j < fars.size() && first[fars[j]] == first[fars[i]]) ++j;
      if (j - i == 1) {
        next.push_back(fars[i]);
      } else {
        // Met through one list: in the order of that list.
        for (size_t k = i; k < j; ++k) tied[fars[k]] = 1;
        const uint32_t near = slot_of(order[first[fars[i]] >> 1]);
        const bool incoming = (first[fars[i]] & 1) != 0;
        const size_t before = next.size();
        for (uint32_t e = incoming ? graph.first_in_edge(near) : graph.first_out_edge(near);
             e != stable_graph::kNoIndex;
             e = incoming ? graph.next_in_edge(e) : graph.next_out_edge(e)) {
          ++testing::work().chain_steps;
          if (ex_.cancel.tick()) return util::cancelled_error();
          if (!hop_ok(hop, graph.linked_edge(e), e)) continue;
          const stable_graph::Endpoints ends = graph.linked_endpoints(e);
          const uint32_t far = entry_of(incoming ? ends.source : ends.target);
          if (far != kNone && tied[far] != 0) {
            tied[far] = 0;
            next.push_back(far);
          }
        }
        if (next.size() - before != j - i) {
          return std::optional<std::vector<uint32_t>>();  // (the lists' walk decides)
        }
      }
      i = j;
    }
    for (uint32_t far : fars) first[far] = UINT64_MAX;
    for (uint32_t v : order) rank[v] = kNone;
    order.swap(next);
  }
  return std::optional<std::vector<uint32_t>>(std::move(order));
}

}  // namespace mavel::cypher::executor::chain
