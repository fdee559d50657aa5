#pragma once
// The chain aggregation's sweeps over the connection slots (or the hops' lists), shared by
// the files that gather into its vectors or totals.

#include <array>
#include <optional>
#include <type_traits>
#include <utility>

#include "graph/cypher/executor/chain_aggregator.h"
#include "util/work_count.h"

namespace mavel::cypher::executor::chain {

// A number's value as a double (nothing: not a number), as numeric_value, inline for the
// loops over connections. Always inlined: a call returns the optional through the stack, a
// byte written and the whole read back at once, which stalls the loop on every value.
[[gnu::always_inline]] inline std::optional<double> number_in(const Value& x) {
  switch (x.kind()) {
    case Value::Kind::Float64:
      return x.as_float64();
    case Value::Kind::Int64:
      return static_cast<double>(x.as_int64());
    case Value::Kind::UniqueId:
      return static_cast<double>(x.as_unique_id());
    default:
      return std::nullopt;
  }
}

[[gnu::always_inline]] inline const Value* ChainAggregator::edge_arg(
    AggPlan& agg, size_t hop, uint32_t e, bool stored, const std::optional<interner::Symbol>& name,
    Value& held, bool& failed) const {
  if (stored) return name ? g_.graph().linked_edge(e).properties.get(*name) : nullptr;
  if (agg.program) {
    std::optional<Value> r = program_edge_value(agg, e);
    if (!r) {
      failed = true;
      return nullptr;
    }
    held = std::move(*r);
    return &held;
  }
  util::Result<Value> r = edge_value(*agg.arg, hop, e);
  if (!r.ok()) {
    failed = true;
    return nullptr;
  }
  held = std::move(r).value();
  return &held;
}

// Calls fn(near, far) for each connection of hop `hop` (between positions hop and hop + 1)
// that passes the hop's tests, seen from position hop (forward) or hop + 1; a connection of
// a hop without direction is seen once each way, a loop too.
struct HopWalk {
  EdgeDirection dir;
  const ElementFilter* filter;
  bool forward;
};

// fn(near, far), or fn(near, far, e) where it reads the connection's slot e too.
template <typename Fn>
constexpr bool kReadsConnection = std::is_invocable_v<Fn&, uint32_t, uint32_t, uint32_t>;

// A step that acts on few of the connections: gate(near, far), a test without a branch of
// data the step reads anyway, is false where fn(near, far, e) would do nothing at all. A sweep
// then tests a block of connections through the gate first and calls fn for those it lets
// through alone, in the same order: the skipped connections cost neither a call nor a
// mispredicted branch.
// A gate that lets nearly every connection through costs more than it saves: the blocks after
// such a block step through all their connections (fn does nothing for those the gate would
// stop), and a later block tries the gate again.
template <typename Gate, typename Fn>
struct Gated {
  Gate gate;
  Fn fn;
  uint32_t plain_blocks = 0;  // blocks still to step through without the gate's pass
  void operator()(uint32_t near, uint32_t far, uint32_t e) {
    if (gate(near, far)) fn(near, far, e);
  }
};
template <typename Gate, typename Fn>
Gated<Gate, Fn> gated(Gate gate, Fn fn) {
  return Gated<Gate, Fn>{std::move(gate), std::move(fn)};
}
template <typename Fn>
constexpr bool kGated = false;
template <typename Gate, typename Fn>
constexpr bool kGated<Gated<Gate, Fn>> = true;

template <typename Fn>
inline void step(const HopWalk& w, const stable_graph::Endpoints& ends, uint32_t e, Fn& fn) {
  auto call = [&](uint32_t near, uint32_t far) {
    if constexpr (kReadsConnection<Fn>) {
      fn(near, far, e);
    } else {
      fn(near, far);
    }
  };
  if (w.dir != EdgeDirection::Incoming) {
    w.forward ? call(ends.source, ends.target) : call(ends.target, ends.source);
  }
  if (w.dir != EdgeDirection::Outgoing) {
    w.forward ? call(ends.target, ends.source) : call(ends.source, ends.target);
  }
}

// The connections a sweep over the slots gathers before it steps through them.
constexpr size_t kSweepBlock = 512;

// step() for n gathered connections of a block (at most kSweepBlock); a gated step has its gate
// run over them all before its calls.
template <typename Fn>
inline void run_block(const HopWalk& w, const stable_graph::Endpoints* ends, const uint32_t* ids,
                      size_t n, Fn& fn) {
  if constexpr (kGated<Fn>) {
    if (fn.plain_blocks > 0) {
      --fn.plain_blocks;
      for (size_t i = 0; i < n; ++i) step(w, ends[i], ids[i], fn.fn);
      return;
    }
    struct Kept {
      uint32_t near, far, e;
    };
    // (a connection without direction is seen twice)
    std::array<Kept, 2 * kSweepBlock> kept;
    size_t k = 0;
    auto keep = [&](uint32_t near, uint32_t far, uint32_t e) __attribute__((always_inline)) {
      kept[k] = Kept{near, far, e};
      k += fn.gate(near, far) ? 1 : 0;
    };
    for (size_t i = 0; i < n; ++i) step(w, ends[i], ids[i], keep);
    for (size_t i = 0; i < k; ++i) fn.fn(kept[i].near, kept[i].far, kept[i].e);
    const size_t ways =
        (w.dir != EdgeDirection::Incoming ? 1 : 0) + (w.dir != EdgeDirection::Outgoing ? 1 : 0);
    if (k * 8 >= n * ways * 7) fn.plain_blocks = 15;
  } else {
    for (size_t i = 0; i < n; ++i) step(w, ends[i], ids[i], fn);
  }
}

template <typename Fn>
util::Status ChainAggregator::sweep(size_t hop, bool forward, Fn fn) const {
  auto none = [](uint32_t, uint32_t) {};
  static_assert(!kReadsConnection<decltype(none)>);
  return sweep_two(hop, forward, fn, SIZE_MAX, false, none);
}

// sweep() of two hops in one pass over the connection slots (hop_b SIZE_MAX: none): the
// slots are read once for both.
template <typename FnA, typename FnB>
util::Status ChainAggregator::sweep_two(size_t hop_a, bool forward_a, FnA& fn_a, size_t hop_b,
                                        bool forward_b, FnB& fn_b) const {
  if (edge_conditions_any_ && !lists_made_) MG_RETURN_IF_ERROR(list_all_hops());
  const HopWalk a{edges_[hop_a]->direction, &edge_filters_[hop_a], forward_a};
  const bool two = hop_b != SIZE_MAX;
  const HopWalk b = two ? HopWalk{edges_[hop_b]->direction, &edge_filters_[hop_b], forward_b} : a;
  if (lists_made_ && hop_listed_[hop_a] != 0 && (!two || hop_listed_[hop_b] != 0)) {
    testing::work().chain_steps += hop_lists_[hop_a].size() + (two ? hop_lists_[hop_b].size() : 0);
    const std::vector<stable_graph::Endpoints>& list_a = hop_lists_[hop_a];
    for (size_t i = 0; i < list_a.size(); ++i) {
      if ((i + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) return util::cancelled_error();
      step(a, list_a[i], kReadsConnection<FnA> ? hop_ids_[hop_a][i] : kNone, fn_a);
    }
    for (size_t i = 0; two && i < hop_lists_[hop_b].size(); ++i) {
      if ((i + 1) % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) return util::cancelled_error();
      step(b, hop_lists_[hop_b][i], kReadsConnection<FnB> ? hop_ids_[hop_b][i] : kNone, fn_b);
    }
    return util::Status::Ok();
  }
  const auto& graph = g_.graph();
  auto passes = [](const schema::EdgeData& data, const ElementFilter& f) {
    return hop_passes(data, f);
  };
  // The first pass over the slots also lists each hop's connections while they stay a small
  // share of the slots, so that later sweeps of the hop read its list alone (where later
  // sweeps are to come).
  const bool listing = !lists_made_ && list_hops_;
  const size_t cap = g_.edge_count() / 8;
  if (listing) {
    hop_lists_.assign(edges_.size(), {});
    hop_ids_.assign(edges_.size(), {});
    hop_listed_.assign(edges_.size(), 1);
  }
  // The connections are read in order and their ends gathered a block at a time; the block's
  // scattered updates then run in a tight loop whose memory reads overlap.
  constexpr size_t kBlock = kSweepBlock;
  std::array<stable_graph::Endpoints, kBlock> ends_a, ends_b;
  std::array<uint32_t, kBlock> ids_a, ids_b;
  size_t n_a = 0, n_b = 0;
  auto flush = [&] {
    run_block(a, ends_a.data(), ids_a.data(), n_a, fn_a);
    run_block(b, ends_b.data(), ids_b.data(), n_b, fn_b);
    n_a = n_b = 0;
  };
  auto list = [&](const schema::EdgeData& data, uint32_t e) {
    for (size_t h = 0; h < edges_.size(); ++h) {
      if (hop_listed_[h] == 0 || !passes(data, edge_filters_[h])) continue;
      if (hop_lists_[h].size() == cap) {
        hop_listed_[h] = 0;
        std::vector<stable_graph::Endpoints>().swap(hop_lists_[h]);
        std::vector<uint32_t>().swap(hop_ids_[h]);
        continue;
      }
      hop_lists_[h].push_back(graph.linked_endpoints(e));
      if (need_ids_) hop_ids_[h].push_back(e);
    }
  };
  auto visit = [&](uint32_t e) __attribute__((always_inline)) {
    const auto& data = graph.linked_edge(e);
    if (listing) list(data, e);
    const bool pass_a = passes(data, *a.filter);
    const bool pass_b = two && passes(data, *b.filter);
    if (!pass_a && !pass_b) return;
    const stable_graph::Endpoints ends = graph.linked_endpoints(e);
    if (pass_a) {
      if constexpr (kReadsConnection<FnA>) ids_a[n_a] = e;
      ends_a[n_a++] = ends;
    }
    if (pass_b) {
      if constexpr (kReadsConnection<FnB>) ids_b[n_b] = e;
      ends_b[n_b++] = ends;
    }
    if (n_a == kBlock || n_b == kBlock) flush();
  };
  testing::work().chain_steps += g_.edge_slot_count();
  if (!for_each_connection_polled(graph, ex_.cancel, visit)) return util::cancelled_error();
  flush();
  lists_made_ = lists_made_ || listing;
  list_hops_ = true;
  return util::Status::Ok();
}

}  // namespace mavel::cypher::executor::chain
