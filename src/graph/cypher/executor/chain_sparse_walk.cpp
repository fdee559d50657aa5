// The sparse walk of a chain aggregation. Where one position of the chain has few candidates
// (an inline map a lookup answers, a small type, start nodes bound by the input rows, or the
// nodes that pass its WHERE conditions, tested over blocks of its candidates), the nodes that
// can take part in a match are found by walking the connection lists hop by hop from there,
// toward both ends, each node tested (type, map, WHERE conditions) where it is first reached. The
// per-node vectors then hold only those nodes, numbered as reached, and each hop's list the
// connections between them, so the sweeps read short lists instead of every connection slot,
// and no vector has the node count's size: the work follows what the walk reaches, not the
// store's size.
//
// No position's reach is known in advance: the first hops of each are walked in turns
// (counting their connections only) with an allowance that grows fourfold each round, and the
// position whose first hops are walked through first is walked whole. A walk that passes a share of
// what the sweeps read gives up, and the sweeps do the work.

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "graph/cypher/executor/chain_aggregator.h"
#include "graph/cypher/executor/chain_sweep.h"
#include "graph/cypher/executor/strategy_report.h"
#include "util/work_count.h"

namespace mavel::cypher::executor::chain {
namespace {

constexpr uint64_t kFirstAllowance = 256;
constexpr uint64_t kAllowanceGrowth = 4;
// A walk reads a connection at several times what a sweep pays for a slot (measured: 7 times
// on a store that fits the cache, 14 on one of a million nodes): the lists are linked
// through scattered memory, and each node reached is read, tested and numbered.
constexpr uint64_t kSweepShare = 8;
// Node tests a walk makes, as they count against its allowance (property reads, conditions).
constexpr uint64_t kTestCost = 1;
// A position whose conditions left at most this share of the walk's allowance in nodes is
// an anchor: its nodes are taken first, and the walks toward it test nodes by that list.
constexpr uint64_t kAnchorShare = 8;
// A walk's last hop is projected from what its first nodes read once this share of them
// (1 / kGoneFar) is walked.
constexpr size_t kGoneFar = 4;
// A position's cost per node is estimated from the lists of this many of its candidates,
// spread over them, reading at most kSampleReads connections in all.
constexpr size_t kSampleNodes = 64;
constexpr uint64_t kSampleReads = 4096;
constexpr double kGolden = 0.6180339887498949;

enum : uint8_t { kUnseen = 0, kPasses = 1, kFails = 2 };

// Reads the lists of `count` nodes, node i in slot node_at(i) (list k: node k / 2's outgoing
// one, k even, where `out`, or its incoming one, k odd, where `in`), sixteen followed at once so
// that their scattered reads overlap. step() is called for each connection read and returns false
// to end the round; more() is asked before each round of the sixteen and returns false to stop.
// `poll`, when given, is ticked after each round: a stop request ends the reading (stopped).
struct FollowedLists {
  size_t lists = 0;  // how many lists were taken up
  bool stopped = false;
};
template <typename Graph, typename NodeAt, typename Step, typename More>
FollowedLists follow_lists(const Graph& graph, size_t count, NodeAt&& node_at, bool out, bool in,
                           Step&& step, More&& more, util::CancelPoll* poll = nullptr) {
  size_t k = 0;
  auto next_list = [&](bool& incoming) {
    while (k < 2 * count) {
      const size_t list = k++;
      incoming = (list & 1) != 0;
      if (!(incoming ? in : out)) continue;
      const uint32_t v = node_at(list / 2);
      const uint32_t e = incoming ? graph.first_in_edge(v) : graph.first_out_edge(v);
      if (e != stable_graph::kNoIndex) return e;
    }
    return stable_graph::kNoIndex;
  };
  constexpr size_t kLanes = 16;
  std::array<uint32_t, kLanes> lane{};
  std::array<bool, kLanes> incoming{};
  size_t live = 0;
  for (size_t l = 0; l < kLanes; ++l) {
    lane[l] = next_list(incoming[l]);
    live += lane[l] != stable_graph::kNoIndex ? 1 : 0;
  }
  while (live > 0 && more()) {
    for (size_t l = 0; l < kLanes; ++l) {
      if (lane[l] == stable_graph::kNoIndex) continue;
      const bool going = step();
      uint32_t e = incoming[l] ? graph.next_in_edge(lane[l]) : graph.next_out_edge(lane[l]);
      if (e == stable_graph::kNoIndex) {
        e = next_list(incoming[l]);
        live -= e == stable_graph::kNoIndex ? 1 : 0;
      }
      graph.prefetch_edge_links(e);
      lane[l] = e;
      if (!going) break;
    }
    if (poll != nullptr && poll->tick(kLanes)) return {k, true};
  }
  return {live > 0 ? k : 2 * count, false};
}

}  // namespace

// 1: the walk from one position gathered the chain; 0: the sweeps must do it; -1: the rows
// must.
util::Result<int> ChainAggregator::try_sparse() {
  const ChainWalk how = chain_walk();  // a test's choice
  if (how == ChainWalk::Sweep) return 0;
  MG_RETURN_IF_ERROR(narrow());
  // A single node whose conditions left a list: the list is all a walk reads, less than the
  // masks over every slot.
  if (edges_.empty() && narrowed_[0]) return walk_from(0, UINT64_MAX / 2);
  // What the sweeps read: the connection slots once per round (a round carries the counts
  // one hop on from both ends), every node once per position.
  const uint64_t rounds = std::max<uint64_t>(1, (edges_.size() + 1) / 2);
  const uint64_t sweeps = g_.edge_slot_count() * rounds + g_.node_slot_count() * nodes_.size();
  uint64_t most = how == ChainWalk::Walk ? UINT64_MAX / 2 : sweeps / kSweepShare;
  const uint64_t anchored = most;
  const size_t last = nodes_.size() - 1;
  // Groups at a later position than the start are ranked after the sweeps by walking the
  // starts' lists up to it (key_order): a walk that the walk from the start end makes too, and
  // that the sweeps' cost takes in.
  if (how == ChainWalk::Auto && !row_path_only() && !keys_.empty() && key_at_ > 0 && !any_order_) {
    pattern_matching::internal::CompiledNode c;
    c.filter = node_filters_[0];
    double ranking =
        static_cast<double>(bound_starts_  ? bound_starts_->size()
                            : narrowed_[0] ? narrowed_[0]->size()
                                           : pattern_matching::internal::candidate_bound(
                                                 g_, *nodes_[0], c, ex_.params));
    for (size_t hop = 0; hop < key_at_; ++hop) ranking *= hop_cost(hop, hop);
    most += static_cast<uint64_t>(std::min(ranking, static_cast<double>(sweeps)));
  }
  // The positions worth a try, the cheapest first: the two ends, and any position whose
  // conditions left a list of its nodes; starts bound by the rows are walked from alone.
  struct Origin {
    double reach;
    uint64_t candidates;
    size_t at;
  };
  std::vector<Origin> origins;
  const size_t counted = countable_end();
  for (size_t at = 0; at <= last; ++at) {
    if (bound_starts_ && at != 0) continue;
    if (at != 0 && at != last && !narrowed_[at]) continue;
    uint64_t n = 0;
    if (at == 0 && bound_starts_) {
      n = bound_starts_->size();
    } else if (narrowed_[at]) {
      n = narrowed_[at]->size();
    } else {
      pattern_matching::internal::CompiledNode c;
      c.filter = node_filters_[at];
      n = pattern_matching::internal::candidate_bound(g_, *nodes_[at], c, ex_.params);
    }
    const double reach = reach_from(at, n);
    // (an estimate from the store's average lists keeps a margin for the position's own
    // lists being longer, and for the far nodes' numbering; one from a sample of them, into
    // an end the walk counts, needs none beyond the test of each node, which the walk counts
    // before its first hop)
    const bool sampled = !hop_sampled_.empty() && edges_.size() == 1 && counted != kNoEnd &&
                         counted != at && hop_sampled_[at][at == 0 ? 1 : 0] != 0;
    if (how == ChainWalk::Walk ||
        (sampled ? reach + static_cast<double>(n) : 2 * reach) <= static_cast<double>(most)) {
      origins.push_back({reach, n, at});
    }
  }
  std::stable_sort(origins.begin(), origins.end(),
                   [](const Origin& a, const Origin& b) { return a.reach < b.reach; });
  // One position alone has no other to race: its walk gives up where it passes the budget.
  if (origins.size() == 1 && origins[0].candidates <= most && !row_path_only()) {
    MG_ASSIGN_OR_RETURN(const int done, walk_from(origins[0].at, most, anchored));
    if (done != 0) return done;
    origins.clear();
  }
  // The first hops race: the position whose first hops are walked through within the
  // allowance first is walked whole.
  for (uint64_t allowance = kFirstAllowance; !origins.empty(); allowance *= kAllowanceGrowth) {
    const uint64_t cap = std::min(allowance, most);
    // (of the positions walked through within the allowance, the one that read the least)
    std::optional<size_t> best;
    uint64_t least = cap + 1;
    for (const Origin& o : origins) {
      if (o.candidates > cap || o.candidates >= least) continue;
      MG_ASSIGN_OR_RETURN(const uint64_t cost, first_hop_cost(o.at, std::min(cap, least)));
      if (cost > cap || cost >= least) continue;
      best = o.at;
      least = cost;
      if (row_path_only()) break;
    }
    if (best) {
      MG_ASSIGN_OR_RETURN(const int done, walk_from(*best, most, anchored));
      if (done != 0) return done;
      origins.clear();
    }
    if (cap == most) break;
  }
  // Nothing of the walks is kept: the sweeps start afresh (the narrowed lists make masks).
  counted_end_ = kNoEnd;
  local_of_.reset();
  slots_ = g_.node_slot_count();
  pass_.clear();
  hop_lists_.clear();
  hop_ids_.clear();
  start_rows_.clear();
  return 0;
}

// What a walk from `n` nodes at position `at` is expected to read first: the nodes and the
// connections of the hops beside it.
double ChainAggregator::reach_from(size_t at, uint64_t n) const {
  double per_node = 1.0;
  if (at > 0) per_node += hop_cost(at, at - 1) - 1.0;
  if (at < edges_.size()) per_node += hop_cost(at, at) - 1.0;
  return static_cast<double>(n) * per_node;
}

double ChainAggregator::hop_cost(size_t at, size_t hop) const {
  if (row_path_only() || edges_.empty()) return step_cost(hop);
  const bool forward = hop == at;
  if (hop_costs_.size() != nodes_.size()) {
    hop_costs_.assign(nodes_.size(), {-1.0, -1.0});
    hop_sampled_.assign(nodes_.size(), {0, 0});
  }
  double& cost = hop_costs_[at][forward ? 1 : 0];
  if (cost >= 0) return cost;
  cost = step_cost(hop);
  // The nodes to sample from: the position's own candidates where they are listed, else the
  // nodes of its type (or any live node, without a type).
  const std::vector<uint32_t>* from = nullptr;
  const std::optional<interner::Symbol>& type = node_filters_[at].type;
  bool own = true;  // `from` holds the position's candidates alone
  if (at == 0 && bound_starts_) {
    from = &*bound_starts_;
  } else if (at < narrowed_.size() && narrowed_[at]) {
    from = &*narrowed_[at];
  } else {
    own = false;
    if (type) from = g_.nodes_of_type(*type);
  }
  const size_t n = from != nullptr ? from->size() : type ? 0 : g_.node_slot_count();
  if (n == 0) return cost;
  const EdgeDirection dir = edges_[hop]->direction;
  const bool out = forward ? dir != EdgeDirection::Incoming : dir != EdgeDirection::Outgoing;
  const bool in = forward ? dir != EdgeDirection::Outgoing : dir != EdgeDirection::Incoming;
  const auto& graph = g_.graph();
  const size_t picks = std::min(n, kSampleNodes);
  // The sampled nodes, their records asked for first and their lists then followed several
  // at once, so that the scattered reads overlap.
  std::array<uint32_t, kSampleNodes> picked{};
  // (spread by the golden ratio's multiples: no even stride that a regular store's
  // pattern could share)
  for (size_t i = 0; i < picks; ++i) {
    const double spread = std::fmod((static_cast<double>(i) + 0.5) * kGolden, 1.0);
    const size_t k = std::min(n - 1, static_cast<size_t>(spread * static_cast<double>(n)));
    picked[i] = from != nullptr ? (*from)[k] : static_cast<uint32_t>(k);
    graph.prefetch_node(picked[i]);
    graph.prefetch_locator(picked[i]);
  }
  size_t nodes = 0;
  for (size_t i = 0; i < picks; ++i) {
    const uint32_t v = picked[i];
    // (a removal mark of a type's list, or a slot with no live node, is no candidate)
    if (!own && (type ? !g_.is_live_node_of_type(v, *type) : !graph.is_live_node(v))) continue;
    picked[nodes++] = v;
  }
  // (a hub met early ends the sample: the nodes met so far, its part among them, tell it)
  uint64_t read = 0;
  const size_t lists = follow_lists(
                           graph, nodes, [&](size_t i) { return picked[i]; }, out, in,
                           [&] {
                             ++read;
                             return true;
                           },
                           [&] { return read < kSampleReads; })
                           .lists;
  // (the lists taken up so far: those of the nodes before the last one taken up)
  nodes = std::min(nodes, (lists + 1) / 2);
  if (nodes == 0) return cost;
  hop_sampled_[at][forward ? 1 : 0] = 1;
  cost = 1.0 + static_cast<double>(read) / static_cast<double>(nodes);
  return cost;
}

// A position is narrowed where testing its candidates costs no more than the walk from the
// cheaper end is expected to (a narrowed list that the walk does not use makes the masks of
// the sweeps instead).
util::Status ChainAggregator::narrow() {
  narrowed_.assign(nodes_.size(), std::nullopt);
  hop_costs_.clear();
  hop_sampled_.clear();
  const size_t last = nodes_.size() - 1;
  auto candidates = [&](size_t at) {
    pattern_matching::internal::CompiledNode c;
    c.filter = node_filters_[at];
    return pattern_matching::internal::candidate_bound(g_, *nodes_[at], c, ex_.params);
  };
  const double cheapest = std::min(
      reach_from(0, bound_starts_ ? bound_starts_->size() : candidates(0)),
      bound_starts_ ? reach_from(0, bound_starts_->size()) : reach_from(last, candidates(last)));
  constexpr size_t kBlock = 4096;
  std::vector<uint32_t> block;
  std::vector<uint8_t> verdict(kBlock);
  for (size_t at = 0; at < nodes_.size(); ++at) {
    const ElementFilter& f = node_filters_[at];
    // (a map, or a WHERE equality the pattern took as one, tests as conditions do)
    const bool tested = !conditions_[at].empty() || f.has_properties || !f.conditions.empty();
    if (!tested || (at == 0 && bound_starts_)) continue;
    // (its compiled conditions test a block of candidates at a time, a sweep's cost a node)
    if (static_cast<double>(candidates(at)) > cheapest * kSweepShare) continue;
    compile_conditions(at);
    const std::vector<std::shared_ptr<SlotCondition>>& tests = compiled_[at];
    if (!std::all_of(tests.begin(), tests.end(), [](const auto& c) { return c != nullptr; })) {
      continue;
    }
    std::vector<uint32_t> out;
    uint64_t seen = 0;
    bool stopped = false;
    auto flush = [&] {
      size_t n = block.size();
      for (size_t c = 0; c < tests.size() && n > 0; ++c) {
        tests[c]->holds_many(block.data(), n, verdict.data());
        size_t kept = 0;
        for (size_t k = 0; k < n; ++k) {
          block[kept] = block[k];
          kept += verdict[k];
        }
        n = kept;
      }
      out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
      block.clear();
      stopped = ex_.cancel.tick(kBlock);
      return !stopped;
    };
    auto take = [&](uint32_t v) {
      ++seen;
      block.push_back(v);
      return block.size() < kBlock || flush();
    };
    pattern_matching::internal::CompiledNode c;
    c.filter = f;
    const bool type_alone = !f.has_properties && f.conditions.empty();
    if (f.type && !f.never && type_alone) {
      // A type alone: its live nodes in list order, as the matcher takes them, without a
      // node test each.
      g_.for_each_live_node(*f.type, take);
    } else if (f.type && !f.never && property_conditions(f) &&
               candidates(at) >= g_.type_node_count(*f.type)) {
      // A map no index or lookup answers (its candidates are the type's): the type's nodes
      // tested through its columns.
      std::vector<uint32_t> kept;
      mask_by_columns(f, nullptr, &kept);
      seen += g_.type_node_count(*f.type) - kept.size();
      for (uint32_t v : kept) {
        if (!take(v)) break;
      }
    } else {
      // (the walk tests each candidate it looks at: those count, not only the ones passed on)
      pattern_matching::internal::for_each_candidate(g_, *nodes_[at], c, ex_.params, take);
      seen = std::max(seen, candidates(at));
    }
    if (!stopped && !block.empty()) flush();
    testing::work().chain_steps += seen;
    if (stopped) return util::cancelled_error();
    narrowed_[at] = std::move(out);
    // (its costs are sampled from its narrowed list from here on)
    if (at < hop_costs_.size()) {
      hop_costs_[at] = {-1.0, -1.0};
      hop_sampled_[at] = {0, 0};
    }
  }
  return util::Status::Ok();
}

// What walking hop `hop` is expected to cost per node it leaves: an average node's
// connections (both lists for a hop without direction) and the node itself.
double ChainAggregator::step_cost(size_t hop) const {
  const uint64_t lists = edges_.empty() || edges_[hop]->direction == EdgeDirection::Both ? 2 : 1;
  return 1.0 + static_cast<double>(lists * g_.edge_count()) /
                   static_cast<double>(std::max<size_t>(1, g_.node_count()));
}

template <typename Fn>
void ChainAggregator::for_each_origin_node(size_t at, Fn fn) {
  if (at == 0 && bound_starts_) {
    for (uint32_t v : *bound_starts_) {
      if (!fn(v)) return;
    }
  } else if (narrowed_[at]) {
    for (uint32_t v : *narrowed_[at]) {
      if (!fn(v)) return;
    }
  } else {
    pattern_matching::internal::CompiledNode c;
    c.filter = node_filters_[at];
    pattern_matching::internal::for_each_candidate(g_, *nodes_[at], c, ex_.params, fn);
  }
}

// What walking the first hops from position `origin` costs: its candidates and the
// connections in their lists that lead on (toward both ends from a middle position); cap + 1
// once past `cap`.
util::Result<uint64_t> ChainAggregator::first_hop_cost(size_t origin, uint64_t cap) {
  uint64_t cost = 0;
  const auto& graph = g_.graph();
  bool out = false, in = false;
  // hop `hop` left from its near end: forward (toward the last end) or back
  auto leads = [&](size_t hop, bool forward) {
    const EdgeDirection dir = edges_[hop]->direction;
    out |= forward ? dir != EdgeDirection::Incoming : dir != EdgeDirection::Outgoing;
    in |= forward ? dir != EdgeDirection::Outgoing : dir != EdgeDirection::Incoming;
  };
  if (origin < edges_.size()) leads(origin, true);
  if (origin > 0) leads(origin - 1, false);
  bool stopped = false;
  std::vector<uint32_t> from;
  for_each_origin_node(origin, [&](uint32_t v) {
    if (ex_.cancel.tick()) {
      stopped = true;
      return false;
    }
    ++cost;
    if (!edges_.empty() && v < g_.node_slot_count()) from.push_back(v);
    return cost <= cap;
  });
  if (!stopped && cost <= cap && !from.empty() && !row_path_only()) {
    stopped = follow_lists(
                  graph, from.size(), [&](size_t i) { return from[i]; }, out, in,
                  [&] {
                    ++cost;
                    return cost <= cap;
                  },
                  [&] { return cost <= cap; }, &ex_.cancel)
                  .stopped;
  } else if (!stopped && cost <= cap) {
    for (uint32_t v : from) {
      for (uint32_t e = out ? graph.first_out_edge(v) : stable_graph::kNoIndex;
           e != stable_graph::kNoIndex && cost <= cap; e = graph.next_out_edge(e)) {
        ++cost;
      }
      for (uint32_t e = in ? graph.first_in_edge(v) : stable_graph::kNoIndex;
           e != stable_graph::kNoIndex && cost <= cap; e = graph.next_in_edge(e)) {
        ++cost;
      }
    }
  }
  testing::work().chain_steps += cost;
  if (stopped) return util::cancelled_error();
  return std::min(cost, cap + 1);
}

// The local number of the node in `slot`, given on first sight.
uint32_t ChainAggregator::local_node(uint32_t slot) {
  if (local_of_->has(slot)) return local_of_->value(slot);
  const auto next = static_cast<uint32_t>(local_slots_.size());
  local_slots_.push_back(slot);
  for (std::vector<uint8_t>& p : pass_) p.push_back(kUnseen);
  local_of_->set(slot, next);
  return next;
}

// Position `at` reaches the node in `slot`: 1 when it passes there for the first time (it
// joins the position's list), 2 when it passed before, 0 when it fails, -1 where a condition
// fails to evaluate.
util::Result<int> ChainAggregator::reach(size_t at, uint32_t slot, uint32_t& local) {
  // (a node never numbered is none of a closed position's nodes)
  if (closed_[at] != 0 && !local_of_->has(slot)) {
    local = kNone;
    return 0;
  }
  local = local_node(slot);
  uint8_t& state = pass_[at][local];
  if (state == kPasses) return 2;
  if (state == kFails) return 0;
  if (closed_[at] != 0) {
    state = kFails;
    return 0;
  }
  int holds = pattern_matching::internal::node_index_passes(g_, slot, node_filters_[at]) ? 1 : 0;
  if (holds == 1) {
    MG_ASSIGN_OR_RETURN(holds, conditions_hold(at, slot));
    if (holds < 0) return -1;
  }
  pass_[at][local] = holds == 1 ? kPasses : kFails;
  if (holds == 1) reached_[at].push_back(local);
  return holds;
}

// Walks the chain from position `origin` within `budget` steps, toward the last end, then
// toward the first: 1 when done, 0 when the budget ran out, -1 where the rows must decide.
util::Result<int> ChainAggregator::walk_from(size_t origin, uint64_t budget,
                                             std::optional<uint64_t> anchored) {
  const size_t count = nodes_.size();
  local_slots_.clear();
  // The marks of an earlier walk go back to the thread before a new generation is taken.
  local_of_.reset();
  local_of_.emplace(static_cast<uint32_t>(g_.node_slot_count()), testing::work().chain_steps);
  reached_.assign(count, {});
  pass_.assign(count, {});
  hop_lists_.assign(edges_.size(), {});
  hop_ids_.assign(edges_.size(), {});
  start_rows_.clear();
  walk_work_ = 0;
  struct Tally {
    const uint64_t& work;
    ~Tally() { testing::work().chain_steps += work; }
  } tally{walk_work_};
  // The anchors: the origin, and each position whose conditions left a short list of its
  // nodes. An anchor's nodes are known whole (it is closed): a walk that reaches it takes
  // only those.
  std::vector<size_t> anchors;
  closed_.assign(count, 0);
  for (size_t at = 0; at < count; ++at) {
    if (at == origin ||
        (narrowed_[at] && narrowed_[at]->size() <= anchored.value_or(budget) / kAnchorShare)) {
      anchors.push_back(at);
    }
  }
  counted_end_ = countable_end();
  if (std::find(anchors.begin(), anchors.end(), counted_end_) != anchors.end()) {
    counted_end_ = kNoEnd;
  }
  end_counts_.clear();
  end_first_.clear();
  end_values_.assign(aggs_.size(), {});
  int done = 1;
  for (size_t at : anchors) {
    MG_ASSIGN_OR_RETURN(done, walk_origin(at, budget));
    if (done != 1) return done;
    closed_[at] = 1;
  }
  // Each hop is walked once, from the side whose nodes promise the fewer steps; a position
  // is closed once walked into. Outside the anchors the walk leads toward the ends.
  auto walk = [&](size_t near, size_t far) -> util::Result<int> {
    MG_ASSIGN_OR_RETURN(const int r, walk_hop(near, far, budget));
    closed_[far] = 1;
    return r;
  };
  for (size_t near = anchors.front(); done == 1 && near > 0; --near) {
    MG_ASSIGN_OR_RETURN(done, walk(near, near - 1));
  }
  for (size_t i = 0; done == 1 && i + 1 < anchors.size(); ++i) {
    size_t p = anchors[i], q = anchors[i + 1];
    while (done == 1 && p < q) {
      const double ahead = static_cast<double>(reached_[p].size()) * hop_cost(p, p);
      const double back = static_cast<double>(reached_[q].size()) * hop_cost(q, q - 1);
      // The estimates take average nodes; the nodes reached may hold far longer lists (a few
      // hubs): the side that looks cheaper has its lists counted, up to the other's estimate,
      // and gives way where they pass it.
      bool forward = ahead <= back;
      const double other = forward ? back : ahead;
      const uint64_t cap =
          other >= static_cast<double>(budget) ? budget : static_cast<uint64_t>(other);
      MG_ASSIGN_OR_RETURN(const uint64_t counted,
                          forward ? list_steps(p, p + 1, cap) : list_steps(q, q - 1, cap));
      if (walk_work_ > budget) {
        done = 0;
        break;
      }
      if (counted > cap) forward = !forward;
      if (forward) {
        MG_ASSIGN_OR_RETURN(done, walk(p, p + 1));
        ++p;
      } else {
        MG_ASSIGN_OR_RETURN(done, walk(q, q - 1));
        --q;
      }
    }
  }
  for (size_t near = anchors.back(); done == 1 && near + 1 < count; ++near) {
    MG_ASSIGN_OR_RETURN(done, walk(near, near + 1));
  }
  if (done != 1) return done;
  slots_ = local_slots_.size();
  if (counted_end_ != kNoEnd) {
    end_counts_.resize(slots_, 0);
    if (!end_first_.empty()) end_first_.resize(slots_, UINT64_MAX);
    for (Gathered& g : end_values_) {
      if (!g.counts.empty()) g.counts.resize(slots_, 0);
      if (!g.weights.empty()) g.weights.resize(slots_, 0.0);
      if (!g.sums.empty()) g.sums.resize(slots_, 0.0);
    }
  }
  for (std::vector<uint8_t>& p : pass_) {
    for (uint8_t& state : p) state = state == kPasses ? 1 : 0;
  }
  if (bound_starts_) start_rows_.resize(slots_, 0);
  hop_listed_.assign(edges_.size(), 1);
  lists_made_ = true;
  sparse_ = true;
  // (from the start end alone, the walk reached each position's nodes in the rows' order)
  walked_forward_ = anchors.size() == 1 && origin == 0;
  starts_ = reached_[0];
  return 1;
}

// The walk's first position: its candidates that pass its tests (starts bound by the rows
// counted per row). 1, 0 or -1 as walk_from.
util::Result<int> ChainAggregator::walk_origin(size_t origin, uint64_t budget) {
  if (origin == 0 && bound_starts_) {
    for (uint32_t v : *bound_starts_) {
      if ((walk_work_ += kTestCost) > budget) return 0;
      if (v >= g_.node_slot_count()) continue;
      uint32_t local = 0;
      MG_ASSIGN_OR_RETURN(const int r, reach(0, v, local));
      if (r <= 0) {
        if (r < 0) return -1;
        continue;
      }
      if (start_rows_.size() <= local) start_rows_.resize(local + 1, 0);
      ++start_rows_[local];
    }
    return 1;
  }
  if (narrowed_[origin]) {
    // (each passed its tests; a node the list holds twice is one candidate)
    const size_t n = narrowed_[origin]->size();
    local_slots_.reserve(local_slots_.size() + n);
    for (std::vector<uint8_t>& p : pass_) p.reserve(p.size() + n);
    reached_[origin].reserve(n);
    for (uint32_t v : *narrowed_[origin]) {
      if ((walk_work_ += kTestCost) > budget) return 0;
      const uint32_t local = local_node(v);
      uint8_t& state = pass_[origin][local];
      if (state == kPasses) continue;
      state = kPasses;
      reached_[origin].push_back(local);
    }
    return 1;
  }
  int verdict = 1;
  util::Status failed = util::Status::Ok();
  for_each_origin_node(origin, [&](uint32_t v) {
    if ((walk_work_ += kTestCost) > budget) {
      verdict = 0;
      return false;
    }
    uint32_t local = 0;
    util::Result<int> r = reach(origin, v, local);
    if (!r.ok()) {
      failed = std::move(r).error();
      return false;
    }
    if (*r < 0) verdict = -1;
    return *r >= 0;
  });
  MG_RETURN_IF_ERROR(failed);
  return verdict;
}

// The connections in the lists of the nodes reached at position `near` that a walk to
// position `far` reads, counted up to `cap` (past it once over). Each step along a list waits
// on a read from scattered memory: several lists are followed at once, so that their reads
// overlap.
util::Result<uint64_t> ChainAggregator::list_steps(size_t near, size_t far, uint64_t cap) {
  const bool forward = far > near;
  const EdgeDirection dir = edges_[forward ? near : far]->direction;
  const bool out = forward ? dir != EdgeDirection::Incoming : dir != EdgeDirection::Outgoing;
  const bool in = forward ? dir != EdgeDirection::Outgoing : dir != EdgeDirection::Incoming;
  const auto& graph = g_.graph();
  const std::vector<uint32_t>& from = reached_[near];
  uint64_t n = 0;
  const bool stopped =
      follow_lists(
          graph, from.size(), [&](size_t i) { return local_slots_[from[i]]; }, out, in,
          [&] {
            ++n;
            return true;
          },
          [&] { return n <= cap; }, &ex_.cancel)
          .stopped;
  if (stopped) return util::cancelled_error();
  walk_work_ += n;
  return n;
}

// One hop of the walk, from the nodes reached at position `near` to position `far`: each
// connection that passes the hop's tests and leads to a node that passes far's is listed.
// 1, 0 or -1 as walk_from.
util::Result<int> ChainAggregator::walk_hop(size_t near, size_t far, uint64_t& budget) {
  return far == counted_end_ ? walk_hop_as<true>(near, far, budget)
                             : walk_hop_as<false>(near, far, budget);
}

// walk_hop() into the counted end (kCounting) or any other position.
template <bool kCounting>
util::Result<int> ChainAggregator::walk_hop_as(size_t near, size_t far, uint64_t& budget) {
  const bool forward = far > near;
  const size_t hop = forward ? near : far;
  // The nodes reached so far lead on over their connections: a walk that is bound to pass
  // its budget stops before this hop rather than in it.
  if (static_cast<double>(walk_work_) +
          static_cast<double>(reached_[near].size()) * hop_cost(near, hop) >
      static_cast<double>(budget)) {
    return 0;
  }
  const EdgeDirection dir = edges_[hop]->direction;
  // The lists that lead on: outgoing ones from a hop's near end when walked as written.
  const bool lists[2] = {forward ? dir != EdgeDirection::Incoming : dir != EdgeDirection::Outgoing,
                         forward ? dir != EdgeDirection::Outgoing : dir != EdgeDirection::Incoming};
  const bool both = dir == EdgeDirection::Both;
  const auto& graph = g_.graph();
  hop_seen_.clear();
  // Into the counted end: its nodes are tested and counted per node beside it, and the
  // starts' ranks kept where they rank the key nodes.
  constexpr bool counting = kCounting;
  const bool ranking = counting && far == 0 && !keys_.empty();
  const bool typed = node_filters_[far].type.has_value();
  // (the aggregates of the hop's connections' values, gathered per node beside the end)
  std::vector<size_t> values;
  if constexpr (counting) {
    const size_t n = local_slots_.size();
    end_counts_.resize(n, 0);
    if (ranking) end_first_.resize(n, UINT64_MAX);
    for (size_t a = 0; a < aggs_.size(); ++a) {
      if (aggs_[a].hop != static_cast<int>(hop) || !walked_value(aggs_[a])) continue;
      values.push_back(a);
      if (aggs_[a].fn == RunningFn::Count) {
        end_values_[a].counts.resize(n, 0);
      } else {
        end_values_[a].weights.resize(n, 0.0);
        end_values_[a].sums.resize(n, 0.0);
      }
    }
  }
  // The nodes a block at a time: their lists are first read several at once, so that the
  // scattered reads overlap (within the budget's room), then taken in order.
  constexpr size_t kBlockNodes = 32;
  constexpr size_t kLanes = 16;
  std::vector<std::vector<uint32_t>> listed(2 * kBlockNodes);
  // The walk's last hop: what is left of it once a share of its nodes is walked is known from
  // what they read. Giving up throws away what was walked and pays the whole sweeps (the
  // budget's worth at the least; with groups to carry, measured at three times it), so a walk
  // whose rest is expected to cost at most twice the budget goes on, once, with room for
  // twice that rest (hubs late in the list).
  bool last_hop = !row_path_only();
  for (size_t at = 0; at < closed_.size(); ++at) {
    if (at != far && closed_[at] == 0) last_hop = false;
  }
  const uint64_t hop_start = walk_work_;
  const size_t total = reached_[near].size();
  for (size_t first = 0; first < total; first += kBlockNodes) {
    const size_t count = std::min(kBlockNodes, total - first);
    if (last_hop && first > 0 && first >= total / kGoneFar) {
      const double rest = static_cast<double>(walk_work_ - hop_start) / static_cast<double>(first) *
                          static_cast<double>(total - first);
      if (static_cast<double>(walk_work_) + rest > static_cast<double>(budget) &&
          rest <= 2 * static_cast<double>(budget)) {
        budget = walk_work_ + static_cast<uint64_t>(2 * rest) + kBlockNodes;
        last_hop = false;
      }
    }
    if (walk_work_ > budget) return 0;
    for (std::vector<uint32_t>& l : listed) l.clear();
    // List k: node first + k / 2's outgoing list (k even) or incoming one (k odd).
    size_t k = 0;
    auto next_list = [&](size_t& which) {
      while (k < 2 * count) {
        which = k++;
        const bool incoming = (which & 1) != 0;
        if (!lists[incoming ? 1 : 0]) continue;
        const uint32_t u = local_slots_[reached_[near][first + which / 2]];
        const uint32_t e = incoming ? graph.first_in_edge(u) : graph.first_out_edge(u);
        if (e != stable_graph::kNoIndex) return e;
      }
      return stable_graph::kNoIndex;
    };
    std::array<uint32_t, kLanes> at{};
    std::array<size_t, kLanes> which{};
    size_t live = 0;
    for (size_t l = 0; l < kLanes; ++l) {
      at[l] = next_list(which[l]);
      live += at[l] != stable_graph::kNoIndex ? 1 : 0;
    }
    // (a walk that would pass its budget in this block stops where it passes it)
    const uint64_t room = budget - walk_work_ + 1;
    uint64_t read = 0;
    while (live > 0 && read < room) {
      for (size_t l = 0; l < kLanes && read < room; ++l) {
        if (at[l] == stable_graph::kNoIndex) continue;
        const bool incoming = (which[l] & 1) != 0;
        listed[which[l]].push_back(at[l]);
        ++read;
        uint32_t e = incoming ? graph.next_in_edge(at[l]) : graph.next_out_edge(at[l]);
        if (e == stable_graph::kNoIndex) {
          e = next_list(which[l]);
          live -= e == stable_graph::kNoIndex ? 1 : 0;
        }
        graph.prefetch_edge_links(e);
        at[l] = e;
      }
      if (ex_.cancel.tick(kLanes)) return util::cancelled_error();
    }
    if constexpr (counting) {
      // (the far ends are tested in turn below: their records are asked for first, so that
      // the scattered reads overlap)
      for (size_t list = 0; list < 2 * count; ++list) {
        for (const uint32_t e : listed[list]) {
          const stable_graph::Endpoints ends = graph.linked_endpoints(e);
          graph.prefetch_locator((list & 1) != 0 ? ends.source : ends.target);
        }
      }
    }
    for (size_t list = 0; list < 2 * count; ++list) {
      const bool incoming = (list & 1) != 0;
      const uint32_t from = reached_[near][first + list / 2];
      for (const uint32_t e : listed[list]) {
        if (++walk_work_ > budget) return 0;
        if (walk_work_ % kPollEvery == 0 && ex_.cancel.tick(kPollEvery)) {
          return util::cancelled_error();
        }
        if (!hop_ok(hop, graph.linked_edge(e), e)) continue;
        const stable_graph::Endpoints ends = graph.linked_endpoints(e);
        walk_work_ += kTestCost;
        if constexpr (counting) {
          const uint32_t end = incoming ? ends.source : ends.target;
          if (!pattern_matching::internal::node_index_passes(g_, end, node_filters_[far])) {
            continue;
          }
          ++end_counts_[from];
          for (size_t a : values) {
            const std::optional<interner::Symbol>& name = edge_symbols_[a];
            const Value* x = name ? graph.linked_edge(e).properties.get(*name) : nullptr;
            if (x == nullptr || x->is_null()) continue;
            Gathered& into = end_values_[a];
            if (aggs_[a].fn == RunningFn::Count) {
              ++into.counts[from];
            } else if (std::optional<double> d = number_in(*x)) {
              into.weights[from] += 1.0;
              into.sums[from] += *d;
            }
          }
          if (ranking) {
            // (met through the start's outgoing list where this is its near end's incoming one)
            const uint64_t rank = typed ? g_.type_list_position(end) : end;
            end_first_[from] = std::min(end_first_[from], rank << 1 | (incoming ? 0 : 1));
          }
          continue;
        }
        uint32_t to = 0;
        MG_ASSIGN_OR_RETURN(const int r, reach(far, incoming ? ends.source : ends.target, to));
        if (r < 0) return -1;
        // A connection of a hop without direction whose two ends the near position holds
        // is met from both; it is listed once, and each sweep takes it both ways.
        if (r == 0 || (both && !hop_seen_.insert(e).second)) continue;
        hop_lists_[hop].push_back(incoming ? stable_graph::Endpoints{to, from}
                                           : stable_graph::Endpoints{from, to});
        if (need_ids_) hop_ids_[hop].push_back(e);
      }
    }
  }
  return 1;
}

// The end of the chain that the walk counts instead of numbering its nodes (counted_end_):
// an end other than the key position that only the type and map-free tests of its element
// test, whose nodes and whose hop no aggregate reads, not bound by the rows; the start end only
// where the groups, if any, are at the position beside it (whose nodes the starts' ranks then
// order). The last end is preferred: it ranks nothing.
size_t ChainAggregator::countable_end() const {
  if (row_path_only() || edges_.empty() || g_.edge_slot_count() >= (size_t{1} << 31)) {
    return kNoEnd;
  }
  const size_t last = nodes_.size() - 1;
  auto countable = [&](size_t at) {
    const ElementFilter& f = node_filters_[at];
    if (at == key_at_ || !conditions_[at].empty() || f.has_properties || !f.conditions.empty()) {
      return false;
    }
    const size_t hop = at == 0 ? 0 : at - 1;
    return std::none_of(aggs_.begin(), aggs_.end(), [&](const AggPlan& a) {
      if (a.arg == nullptr) return false;
      return a.hop >= 0 ? static_cast<size_t>(a.hop) == hop && !walked_value(a) : a.at == at;
    });
  };
  if (countable(last)) return last;
  if (!bound_starts_ && countable(0) && (keys_.empty() || key_at_ == 1)) return 0;
  return kNoEnd;
}

// A count, sum or average of a connection's stored property (neither computed nor its type).
bool ChainAggregator::walked_value(const AggPlan& a) const {
  if (a.hop < 0 || a.program != nullptr || a.arg == nullptr) return false;
  if (a.fn != RunningFn::Count && a.fn != RunningFn::Sum && a.fn != RunningFn::Avg) return false;
  const auto* p = a.arg->as<ast::expr::PropertyAccess>();
  return p != nullptr && p->property != "connection_type" && p->property != "type";
}

util::Result<bool> ChainAggregator::take_walked_value(size_t a, Gathered& out) {
  if (saturated_) MG_RETURN_IF_ERROR(wide_counts(key_at_, !from_start(aggs_[a])));
  out = std::move(end_values_[a]);
  if (aggs_[a].fn == RunningFn::Count) {
    out.counts.resize(slots_, 0);
  } else {
    out.weights.resize(slots_, 0.0);
    out.sums.resize(slots_, 0.0);
  }
  return true;
}

// The key nodes (beside the counted start end) that have matches, in the order the rows first
// meet them: by the earliest start that reaches each, then, for nodes first met through the
// same list of the same start, in that list's order.
util::Result<std::vector<uint32_t>> ChainAggregator::order_by_counted_starts() {
  std::vector<uint32_t> order;
  for (uint32_t v = 0; v < slots_; ++v) {
    if (pass_[1][v] != 0 && end_counts_[v] != 0) order.push_back(v);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return end_first_[a] < end_first_[b]; });
  const auto& graph = g_.graph();
  const bool typed = node_filters_[0].type.has_value();
  std::vector<uint8_t> tied(slots_, 0);
  std::vector<uint32_t> out;
  out.reserve(order.size());
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && end_first_[order[j]] == end_first_[order[i]]) ++j;
    if (j - i == 1) {
      out.push_back(order[i]);
      i = j;
      continue;
    }
    for (size_t k = i; k < j; ++k) tied[order[k]] = 1;
    // The start: the node at that rank of its type's list (or that slot).
    const uint64_t rank = end_first_[order[i]] >> 1;
    const bool incoming = (end_first_[order[i]] & 1) != 0;
    uint32_t start = static_cast<uint32_t>(rank);
    if (typed) {
      const std::vector<uint32_t>* list = g_.nodes_of_type(*node_filters_[0].type);
      start = list != nullptr && rank < list->size() ? (*list)[rank] : stable_graph::kNoIndex;
    }
    for (uint32_t e = start == stable_graph::kNoIndex ? stable_graph::kNoIndex
                      : incoming                      ? graph.first_in_edge(start)
                                                      : graph.first_out_edge(start);
         e != stable_graph::kNoIndex;
         e = incoming ? graph.next_in_edge(e) : graph.next_out_edge(e)) {
      ++testing::work().chain_steps;
      if (ex_.cancel.tick()) return util::cancelled_error();
      if (!hop_ok(0, graph.linked_edge(e), e)) continue;
      const stable_graph::Endpoints ends = graph.linked_endpoints(e);
      const uint32_t far = entry_of(incoming ? ends.source : ends.target);
      if (far != kNone && tied[far] != 0) {
        tied[far] = 0;
        out.push_back(far);
      }
    }
    // (every tied node is in that list; any left keeps its place)
    for (size_t k = i; k < j; ++k) {
      if (tied[order[k]] != 0) out.push_back(order[k]);
      tied[order[k]] = 0;
    }
    i = j;
  }
  return out;
}

// The start candidates in the matcher's order that the walk reached and that pass, as
// entries: the order of the rows, where the walk came from the last end. The matcher takes
// them from an index's or a lookup's list where one answers the start's map (walked here
// too), else in the order of the type's list (or of the slots, without a type), which the
// reached nodes are sorted by.
util::Result<std::vector<uint32_t>> ChainAggregator::sparse_starts() {
  std::vector<uint32_t> out;
  pattern_matching::internal::CompiledNode c;
  c.filter = node_filters_[0];
  const NodePattern& start = *nodes_[0];
  if (start.node_type) {
    std::optional<std::vector<uint32_t>> listed =
        pattern_matching::internal::listed_candidates(g_, start, c, ex_.params);
    if (listed) {
      testing::work().chain_steps += listed->size();
      for (uint32_t v : *listed) {
        if (ex_.cancel.tick()) return util::cancelled_error();
        const uint32_t at = v < g_.node_slot_count() ? entry_of(v) : kNone;
        // a node listed twice is one candidate
        if (at != kNone && pass_[0][at] == 1) {
          out.push_back(at);
          pass_[0][at] = 2;
        }
      }
      for (uint32_t at : out) pass_[0][at] = 1;
      return out;
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> ranked;  // (rank, entry)
  for (uint32_t at : reached_[0]) {
    const uint32_t slot = slot_of(at);
    ranked.emplace_back(start.node_type ? g_.type_list_position(slot) : slot, at);
  }
  testing::work().chain_steps += ranked.size();
  std::sort(ranked.begin(), ranked.end());
  for (const auto& [rank, at] : ranked) out.push_back(at);
  return out;
}

}  // namespace mavel::cypher::executor::chain
