// Where to start walking a chain whose matches are wanted in any order. Written the other way
// round, a chain has the same matches; when its last element reaches fewer connections than its
// first (a city of ten residents against an interest shared by thousands), walking from there
// does a fraction of the work. Neither end's fan-out is known in advance, so the two first hops
// are walked in turns, each time the one that has cost less so far, until one is walked
// through: its cost is then at most the other's, and the race costs at most about twice the
// winner's first hop.

#include <algorithm>
#include <utility>

#include "graph/pattern_matching/compiled.h"
#include "graph/pattern_matching/matcher.h"
#include "util/cancel.h"

namespace mavel::pattern_matching {
namespace {

using internal::CompiledNode;
using internal::ElementFilter;

constexpr uint32_t kNone = schema::kNoIndex;
// Testing a node while finding an end's candidates costs a half (in cache) to a tenth (not in
// cache) of walking to a connection: the nodes are read in order, the connections lie anywhere.
constexpr uint64_t kTestsPerStep = 4;

// The first hop of one end of a chain, walked a little at a time. Its cost counts the
// connections walked, those of the hop's type twice (each leads on to the next hop). Finding
// the last end's candidates counts too; the first end's are found in any case when the chain
// is walked as written, so they count nothing.
class EndWalk {
 public:
  // `away`: the hop's direction seen from this end (Outgoing walks the end's outgoing list).
  EndWalk(const PatternExecutor& ex, const NodePattern& node, const EdgePattern& hop,
          EdgeDirection away, bool first)
      : ex_(ex), node_(node), away_(away) {
    compiled_.filter = internal::compile_node_filter(node, ex.params);
    if (node.variable) {
      auto b = ex.bound_nodes.find(*node.variable);
      if (b != ex.bound_nodes.end()) compiled_.bound = b->second;
    }
    hop_ = internal::compile_edge_filter(hop, ex.params);
    if (!first) {
      cost_ = internal::candidate_bound(*ex.graph, node, compiled_, ex.params) / kTestsPerStep;
    }
  }

  uint64_t cost() const { return cost_; }
  bool done() const { return done_; }
  std::vector<uint32_t> take_nodes() { return std::move(nodes_); }

  // Walks on until the cost passes `limit` or the hop is walked through; false when the call
  // was cancelled.
  bool walk_past(uint64_t limit, util::CancelPoll& poll) {
    if (!found_) find_nodes();
    const auto& graph = ex_.graph->graph();
    while (!done_ && cost_ <= limit) {
      if (edge_ == kNone) {
        if (!next_list()) done_ = true;
        continue;
      }
      if (poll.tick()) return false;
      const uint32_t e = edge_;
      edge_ = in_ ? graph.next_in_edge(e) : graph.next_out_edge(e);
      cost_ += internal::edge_passes(graph.linked_edge(e), hop_) ? 2 : 1;
    }
    return true;
  }

 private:
  void find_nodes() {
    found_ = true;
    internal::for_each_candidate(*ex_.graph, node_, compiled_, ex_.params, [&](uint32_t n) {
      nodes_.push_back(n);
      return true;
    });
  }

  // Points the cursor at the next list to walk: each candidate's outgoing list, then its
  // incoming one, as the direction asks. False when none is left.
  bool next_list() {
    while (true) {
      if (++list_ == 2) {
        list_ = 0;
        ++at_;
      }
      if (at_ >= nodes_.size()) return false;
      in_ = list_ == 1;
      if (in_ ? away_ == EdgeDirection::Outgoing : away_ == EdgeDirection::Incoming) continue;
      const auto& graph = ex_.graph->graph();
      edge_ = in_ ? graph.first_in_edge(nodes_[at_]) : graph.first_out_edge(nodes_[at_]);
      return true;
    }
  }

  const PatternExecutor& ex_;
  const NodePattern& node_;
  const EdgeDirection away_;
  CompiledNode compiled_;
  ElementFilter hop_;
  uint64_t cost_ = 0;
  bool found_ = false;
  bool done_ = false;
  std::vector<uint32_t> nodes_;
  size_t at_ = 0;
  int list_ = -1;  // 0 outgoing, 1 incoming; -1 before the first
  bool in_ = false;
  uint32_t edge_ = kNone;
};

}  // namespace

std::optional<ChainStart> PatternExecutor::choose_chain_start(const Pattern& pattern,
                                                              uint64_t cap) const {
  const auto& el = pattern.elements;
  if (el.size() < 5 || el.size() % 2 == 0) return std::nullopt;
  for (size_t i = 0; i < el.size(); ++i) {
    if (i % 2 == 0 ? !std::holds_alternative<NodePattern>(el[i])
                   : !std::holds_alternative<EdgePattern>(el[i]) ||
                         std::get<EdgePattern>(el[i]).var_length) {
      return std::nullopt;
    }
  }
  const auto& first = std::get<NodePattern>(el.front());
  const auto& last = std::get<NodePattern>(el.back());
  const bool last_fixed = (last.properties && !last.properties->empty()) ||
                          (last.variable && bound_nodes.contains(*last.variable));
  if (!last_fixed) return std::nullopt;
  const auto& first_hop = std::get<EdgePattern>(el[1]);
  const auto& last_hop = std::get<EdgePattern>(el[el.size() - 2]);
  EndWalk head(*this, first, first_hop, first_hop.direction, true);
  EndWalk tail(*this, last, last_hop, turned(last_hop.direction), false);
  util::CancelPoll poll;
  while (true) {
    // On a tie the chain is walked as written.
    const bool head_turn = head.cost() <= tail.cost();
    EndWalk& low = head_turn ? head : tail;
    const EndWalk& high = head_turn ? tail : head;
    if (low.done()) return ChainStart{!head_turn, low.take_nodes()};
    if (low.cost() > cap) return std::nullopt;
    // A request to stop hands the chain back to the plain run, which ends at its first poll.
    if (!low.walk_past(std::min(high.cost(), cap), poll)) return std::nullopt;
  }
}

}  // namespace mavel::pattern_matching
