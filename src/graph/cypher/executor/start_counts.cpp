// The matches of a one-hop pattern (a)-[:R]-(b) counted per node of `a`, without making them:
// the number of connections of the hop's type and direction at each `a` whose far end passes
// `b`'s type. A connection seen from both of its ends (an undirected hop over a self-loop) counts
// twice, as the matcher reports it twice.
//
// Two ways to count, chosen by an estimate of the connections a walk would read: walking the
// adjacency lists of each candidate (scattered reads, cheap for a few candidates) or one pass over
// every connection slot in order (sequential reads, cheaper once the candidates hold a good share
// of the connections).

#include <algorithm>
#include <span>
#include <vector>

#include "graph/cypher/executor/connection_pass.h"
#include "graph/cypher/executor/executor.h"
#include "graph/cypher/executor/list_estimate.h"

namespace mavel::cypher::executor {
namespace {

using pattern_matching::EdgeDirection;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;

// Live nodes of one type (or any live node), tested once per node and remembered.
class FarNodes {
 public:
  FarNodes(const schema::DirGraph& g, std::optional<interner::Symbol> type)
      : g_(g), type_(type), memo_(g.node_slot_count(), 0) {}

  bool passes(uint32_t node) {
    uint8_t& m = memo_[node];
    if (m == 0) {
      const schema::NodeData* data = g_.node(node);
      m = data != nullptr && (!type_ || data->node_type == *type_) ? 1 : 2;
    }
    return m == 1;
  }

 private:
  const schema::DirGraph& g_;
  std::optional<interner::Symbol> type_;
  std::vector<uint8_t> memo_;
};

bool type_matches(const schema::EdgeData& data, const std::optional<interner::Symbol>& t) {
  return !t || data.connection_type == *t;
}

// The counts of the candidates, walking each one's adjacency lists; nothing when stopped.
std::optional<std::vector<uint64_t>> walk_counts(const schema::DirGraph& g,
                                                 const std::vector<uint32_t>& starts,
                                                 EdgeDirection dir,
                                                 const std::optional<interner::Symbol>& t,
                                                 FarNodes& far, util::CancelPoll& cancel) {
  std::vector<uint64_t> counts(starts.size(), 0);
  for (size_t i = 0; i < starts.size(); ++i) {
    if (cancel.tick()) return std::nullopt;
    uint64_t n = 0;
    if (dir != EdgeDirection::Incoming) {
      for (auto adj : g.out_edges(starts[i]))
        n += type_matches(adj.data, t) && far.passes(adj.other);
    }
    if (dir != EdgeDirection::Outgoing) {
      for (auto adj : g.in_edges(starts[i]))
        n += type_matches(adj.data, t) && far.passes(adj.other);
    }
    counts[i] = n;
  }
  return counts;
}

// The counts of the candidates, from one pass over every connection slot: each connection of
// the hop's type adds the far end's mark (1 when it passes `b`'s type) to its near end's tally.
// Flat arrays and no per-match work; a request to stop hands the query back to the row path
// (nothing), which ends it at its first poll.
std::optional<std::vector<uint64_t>> sweep_counts(const schema::DirGraph& g,
                                                  const std::vector<uint32_t>& starts,
                                                  EdgeDirection dir,
                                                  const std::optional<interner::Symbol>& t,
                                                  std::optional<interner::Symbol> far_type,
                                                  util::CancelPoll& cancel) {
  const uint32_t nodes = g.node_slot_count();
  std::vector<uint8_t> far(nodes, 0);
  for (uint32_t n = 0; n < nodes; ++n) {
    const schema::NodeData* data = g.node(n);
    far[n] = data != nullptr && (!far_type || data->node_type == *far_type);
  }
  std::vector<uint64_t> per_node(nodes, 0);
  const auto& graph = g.graph();
  const bool at_source = dir != EdgeDirection::Incoming;
  const bool at_target = dir != EdgeDirection::Outgoing;
  auto visit = [&](uint32_t e) __attribute__((always_inline)) {
    if (t && graph.linked_edge(e).connection_type != *t) return;
    const stable_graph::Endpoints ends = graph.linked_endpoints(e);
    if (at_source) per_node[ends.source] += far[ends.target];
    if (at_target) per_node[ends.target] += far[ends.source];
  };
  if (!for_each_connection_polled(graph, cancel, visit)) return std::nullopt;
  std::vector<uint64_t> counts(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) counts[i] = per_node[starts[i]];
  return counts;
}

}  // namespace

bool sweep_beats_walk(const schema::DirGraph& g, std::span<const uint32_t> starts, bool out,
                      bool in) {
  // A connection read at a scattered place costs about this many read in order.
  constexpr double kScatterCost = 4;
  if (starts.empty()) return false;
  const double walked = estimated_list_entries(g, starts, out, in);
  return walked * kScatterCost >= static_cast<double>(g.edge_slot_count());
}

std::optional<CypherExecutor::StartCounts> CypherExecutor::count_matches_per_start(
    const ast::MatchClause& clause, const ResultSet& rs) const {
  if (rs.rows.size() != 1) return std::nullopt;
  if (!rs.rows.front().is_blank()) return std::nullopt;
  const auto& el = clause.patterns[0].elements;
  const auto& a = std::get<NodePattern>(el[0]);
  const auto& hop = std::get<EdgePattern>(el[1]);
  const auto& b = std::get<NodePattern>(el[2]);
  std::optional<interner::Symbol> t, far_type;
  // A type no connection or node has cannot match; an empty name is left to the matcher.
  if (hop.connection_type) {
    if (hop.connection_type->empty()) return std::nullopt;
    t = interner::Symbol::find(*hop.connection_type);
    if (!t) return StartCounts{};
  }
  if (b.node_type) {
    if (b.node_type->empty()) return std::nullopt;
    far_type = interner::Symbol::find(*b.node_type);
    if (!far_type) return StartCounts{};
  }
  auto matcher =
      pattern_matching::PatternExecutor::make_lightweight_with_params(graph, std::nullopt, params);
  StartCounts out;
  out.nodes = matcher.find_matching_nodes(a);
  if (sweep_beats_walk(graph, out.nodes, hop.direction != EdgeDirection::Incoming,
                       hop.direction != EdgeDirection::Outgoing)) {
    std::optional<std::vector<uint64_t>> counts =
        sweep_counts(graph, out.nodes, hop.direction, t, far_type, cancel);
    if (!counts) return std::nullopt;
    out.counts = std::move(*counts);
  } else {
    FarNodes far(graph, far_type);
    std::optional<std::vector<uint64_t>> counts =
        walk_counts(graph, out.nodes, hop.direction, t, far, cancel);
    if (!counts) return std::nullopt;
    out.counts = std::move(*counts);
  }
  // Each match is a step of the matcher: a count over the budget makes the matches, so that
  // the matcher reports the overrun as it would.
  uint64_t matches = 0;
  for (uint64_t c : out.counts) matches += c;
  if (matches > matcher.step_budget || pattern_steps > matcher.step_budget - matches) {
    return std::nullopt;
  }
  pattern_steps += matches;
  return out;
}

}  // namespace mavel::cypher::executor
