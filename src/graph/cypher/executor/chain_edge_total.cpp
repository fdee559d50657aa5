// The chain aggregation's totals of a connection's value without grouping keys: one state
// per aggregate, added to while the hop's connections are swept.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/cypher/executor/chain_aggregator.h"
#include "graph/cypher/executor/chain_sweep.h"

namespace mavel::cypher::executor::chain {

bool ChainAggregator::totals_edge(size_t a) const {
  const AggPlan& agg = aggs_[a];
  // (where a count saturated, sums weigh by the wide counts of the vectors' way)
  // (a value the walk into a counted end gathered is taken as gathered)
  const size_t counted_hop = counted_end_ == 0 ? 0 : counted_end_ - 1;
  if (counted_end_ != kNoEnd && agg.hop == static_cast<int>(counted_hop)) return false;
  return keys_.empty() && agg.hop >= 0 && agg.at == key_at_ && !saturated_ &&
         (agg.fn == RunningFn::Count || agg.fn == RunningFn::Sum || agg.fn == RunningFn::Avg);
}

// Each connection of the hop whose near end has matches (n of them, from its end of the
// chain) and whose far end, the key position, has matches toward the other end (m) stands
// for n * m matches holding its value.
util::Result<bool> ChainAggregator::total_edge(size_t a) {
  AggPlan& agg = aggs_[a];
  const size_t hop = static_cast<size_t>(agg.hop);
  const bool before = from_start(agg);
  const size_t near_at = before ? hop : hop + 1;
  const size_t last = nodes_.size() - 1;
  totalled_[a] = 1;
  RunningAggregate& total = totals_[a];
  const auto* p = agg.arg->as<ast::expr::PropertyAccess>();
  const bool stored = p != nullptr && p->property != "connection_type" && p->property != "type";
  const std::optional<interner::Symbol>& name = edge_symbols_[a];
  // No connection holds the property: nothing to count or add.
  if (stored && !name) return true;
  // The counts at either end of the connection; at an unbound end of the chain they are its
  // pass mask, whose bytes stay in a nearer cache than the counts.
  const std::vector<uint64_t>& near_counts = before ? prefixes_[near_at] : suffixes_[near_at];
  const std::vector<uint64_t>& far_counts = before ? suffixes_[key_at_] : prefixes_[key_at_];
  const bool near_end = before ? near_at == 0 && !bound_starts_ : near_at == last;
  const bool far_end = before ? key_at_ == last : key_at_ == 0 && !bound_starts_;
  const uint8_t* near_pass = pass_[near_at].data();
  const uint8_t* far_pass = pass_[key_at_].data();
  // An end whose mask passes every live node (a type that every node has, or none) passes
  // every connection's end there: no byte of it need be read.
  auto every_node = [&](size_t at) {
    const std::vector<uint8_t>& pass = pass_[at];
    return !sparse_ &&
           slots_ - static_cast<size_t>(std::count(pass.begin(), pass.end(), 0)) == g_.node_count();
  };
  // How each end's matches are read: 0 its counts, 1 its mask, 2 every node has one.
  const int near_read = !near_end ? 0 : every_node(near_at) ? 2 : 1;
  const int far_read = !far_end ? 0 : every_node(key_at_) ? 2 : 1;
  const auto& graph = g_.graph();
  const bool count = agg.fn == RunningFn::Count;
  bool failed = false;
  auto add = [&](uint32_t e, uint64_t n, uint64_t m) __attribute__((always_inline)) {
    Value held;
    const Value* x = stored ? graph.linked_edge(e).properties.get(*name)
                            : edge_arg(agg, hop, e, false, name, held, failed);
    if (x == nullptr || x->is_null()) return;
    if (count) {
      total.add_count(saturating_mul(n, m));
    } else if (std::optional<double> d = number_in(*x)) {
      const double w = static_cast<double>(n) * static_cast<double>(m);
      total.numbers += w;
      total.sum += *d * w;
    }
  };
  auto run = [&](auto near_read_c, auto far_read_c) {
    constexpr int kNear = decltype(near_read_c)::value, kFar = decltype(far_read_c)::value;
    auto counts = [&](uint32_t near, uint32_t far) __attribute__((always_inline)) {
      uint64_t n = 1, m = 1;
      if constexpr (kNear == 0) {
        n = near_counts[near];
      } else if constexpr (kNear == 1) {
        n = near_pass[near] != 0 ? 1 : 0;
      }
      if constexpr (kFar == 0) {
        m = far_counts[far];
      } else if constexpr (kFar == 1) {
        m = far_pass[far] != 0 ? 1 : 0;
      }
      return std::pair<uint64_t, uint64_t>(n, m);
    };
    auto step = [&](uint32_t near, uint32_t far, uint32_t e) {
      const auto [n, m] = counts(near, far);
      if (n == 0 || m == 0 || failed) return;
      add(e, n, m);
    };
    if constexpr (kNear == 2 && kFar == 2) {
      return sweep(hop, before, step);
    } else {
      // Connections without matches at an end are let through the gate of a block at once.
      auto gate = [&](uint32_t near, uint32_t far) __attribute__((always_inline)) {
        const auto [n, m] = counts(near, far);
        return (n != 0) & (m != 0);
      };
      return sweep(hop, before, gated(gate, step));
    }
  };
  // (one sweep for each of the nine ways, the reads chosen at compile time)
  auto with_far = [&](auto near_c) -> util::Status {
    switch (far_read) {
      case 0:
        return run(near_c, std::integral_constant<int, 0>{});
      case 1:
        return run(near_c, std::integral_constant<int, 1>{});
      default:
        return run(near_c, std::integral_constant<int, 2>{});
    }
  };
  switch (near_read) {
    case 0:
      MG_RETURN_IF_ERROR(with_far(std::integral_constant<int, 0>{}));
      break;
    case 1:
      MG_RETURN_IF_ERROR(with_far(std::integral_constant<int, 1>{}));
      break;
    default:
      MG_RETURN_IF_ERROR(with_far(std::integral_constant<int, 2>{}));
      break;
  }
  return !failed;
}

void ChainAggregator::add_totals() {
  if (std::find(totalled_.begin(), totalled_.end(), 1) == totalled_.end()) return;
  if (group_count() == 0) {
    key_values_.clear();
    new_group(kNone);
  }
  for (size_t a = 0; a < aggs_.size(); ++a) {
    if (totalled_[a] == 0) continue;
    RunningAggregate& acc = group_accs_[a];
    acc.add_count(totals_[a].count);
    acc.numbers += totals_[a].numbers;
    acc.sum += totals_[a].sum;
  }
}

}  // namespace mavel::cypher::executor::chain
