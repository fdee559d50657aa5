#include "graph/cypher/executor/connection_prefilter.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>
#include <variant>

#include "graph/cypher/executor/connection_pass.h"
#include "graph/cypher/executor/slot_condition.h"
#include "graph/cypher/executor/strategy_report.h"
#include "graph/io_operations/memory.h"
#include "graph/pattern_matching/compiled.h"
#include "util/cancel.h"

namespace mavel::cypher::executor {
namespace {

using pattern_matching::EdgeDirection;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;
using pattern_matching::Pattern;

thread_local bool g_mark_every_hop = false;

// Connection slots the selectivity sample reads, spread evenly over the slots.
constexpr uint32_t kSample = 1024;
// The pass is made when at most one in this many sampled connections of the hop's type pass.
constexpr uint64_t kPassRatio = 10;

// A hop that takes part in the pass: its compiled type and map, condition, direction and the
// written positions of its near and far nodes.
struct MarkedHop {
  pattern_matching::internal::ElementFilter filter;
  SlotCondition* condition = nullptr;
  EdgeDirection direction = EdgeDirection::Both;
  size_t near = 0, far = 0;
};

// The nodes the walk may start from at the end of the pattern `node` stands for: a bound on
// what the walk costs before any hop narrows it. An end with a map may be found by a lookup.
uint64_t end_nodes(const schema::DirGraph& g, const NodePattern& node) {
  if (node.properties && !node.properties->empty()) return 0;
  if (node.node_type) return g.type_node_count(*node.node_type);
  return g.node_count();
}

bool passes(const schema::DirGraph& g, const MarkedHop& hop, uint32_t e) {
  return pattern_matching::internal::edge_passes(g.graph().linked_edge(e), hop.filter) &&
         hop.condition->holds(e);
}

util::Result<std::unique_ptr<pattern_matching::NodeMarks>> build_marks(
    const CypherExecutor& ex, const Pattern& pattern, const std::vector<HopCondition>& hops,
    std::optional<uint64_t> stops_after) {
  std::unique_ptr<pattern_matching::NodeMarks> none;
  const schema::DirGraph& g = ex.graph;
  const auto& el = pattern.elements;
  if (row_path_only() || hops.empty() || el.size() < 3 || g.edge_count() == 0) return none;
  // The walk looks at the connections of the nodes it starts from, from whichever end; the
  // pass reads every slot, at a fraction of a walked connection's cost.
  constexpr uint64_t kPassCost = 4;
  const uint64_t starts = std::min(end_nodes(g, std::get<NodePattern>(el.front())),
                                   end_nodes(g, std::get<NodePattern>(el.back())));
  const uint64_t degree =
      std::max<uint64_t>(1, g.edge_count() / std::max<uint32_t>(1, g.node_count()));
  const uint32_t slots = g.edge_slot_count();
  const uint64_t walk = starts * degree;
  if (walk * kPassCost < slots && !g_mark_every_hop) return none;

  std::vector<MarkedHop> chosen;
  for (const HopCondition& h : hops) {
    if (h.condition == nullptr || h.position % 2 == 0 || h.position >= el.size()) continue;
    const auto& edge = std::get<EdgePattern>(el[h.position]);
    if (edge.var_length) continue;
    MarkedHop hop;
    hop.filter = pattern_matching::internal::compile_edge_filter(edge, ex.params);
    if (hop.filter.never) continue;
    hop.condition = h.condition;
    hop.direction = edge.direction;
    hop.near = h.position - 1;
    hop.far = h.position + 1;
    // The selectivity of the condition among the sampled connections of the hop's type.
    hop.condition->reset();
    const uint32_t step = std::max<uint32_t>(1, slots / kSample);
    uint64_t live = 0, typed = 0, passed = 0;
    for (uint32_t e = 0; e < slots; e += step) {
      if (!g.is_live_edge(e)) continue;
      ++live;
      if (!pattern_matching::internal::edge_passes(g.graph().linked_edge(e), hop.filter)) continue;
      ++typed;
      if (hop.condition->holds(e)) ++passed;
    }
    // A caller that stops after a few rows walks about that many passing connections' worth.
    const uint64_t to_stop =
        stops_after ? (*stops_after + 1) * (live / std::max<uint64_t>(1, passed)) : walk;
    const bool cheap = passed * kPassRatio <= typed && std::min(walk, to_stop) * kPassCost >= slots;
    if (!cheap && !g_mark_every_hop) continue;
    chosen.push_back(std::move(hop));
  }
  if (chosen.empty()) return none;

  const size_t words = (static_cast<size_t>(g.node_slot_count()) + 63) / 64;
  io_operations::GrowthBudget budget(ex.memory_figure);
  auto marks = std::make_unique<pattern_matching::NodeMarks>();
  marks->bits.resize(el.size());
  for (const MarkedHop& hop : chosen) {
    for (size_t pos : {hop.near, hop.far}) {
      if (!marks->bits[pos].empty()) continue;
      if (!budget.add(words * sizeof(uint64_t))) return none;
      marks->bits[pos].assign(words, 0);
    }
  }
  // A node position two hops share keeps the nodes both hops mark: every match places there a
  // node with a passing connection of each.
  std::vector<std::vector<uint64_t>> own(el.size());
  for (size_t i = 0; i < chosen.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      for (size_t pos : {chosen[i].near, chosen[i].far}) {
        if ((pos == chosen[j].near || pos == chosen[j].far) && own[pos].empty()) {
          if (!budget.add(words * sizeof(uint64_t))) return none;
          own[pos].assign(words, 0);
        }
      }
    }
  }
  util::CancelPoll cancel;
  for (size_t i = 0; i < chosen.size(); ++i) {
    MarkedHop& hop = chosen[i];
    hop.condition->reset();
    // Where an earlier hop marked this position, this hop's ends are set aside and the two
    // joined after the pass.
    auto target = [&](size_t pos) -> std::vector<uint64_t>& {
      for (size_t j = 0; j < i; ++j) {
        if (pos == chosen[j].near || pos == chosen[j].far) return own[pos];
      }
      return marks->bits[pos];
    };
    std::vector<uint64_t>& near = target(hop.near);
    std::vector<uint64_t>& far = target(hop.far);
    if (&near == &own[hop.near]) std::fill(near.begin(), near.end(), 0);
    if (&far == &own[hop.far] && &far != &near) std::fill(far.begin(), far.end(), 0);
    auto set = [](std::vector<uint64_t>& b, uint32_t n) { b[n >> 6] |= uint64_t{1} << (n & 63); };
    const bool done = for_each_connection_polled(g.graph(), cancel, [&](uint32_t e) {
      if (!passes(g, hop, e)) return;
      const stable_graph::Endpoints ends = g.graph().linked_endpoints(e);
      switch (hop.direction) {
        case EdgeDirection::Outgoing:
          set(near, ends.source);
          set(far, ends.target);
          break;
        case EdgeDirection::Incoming:
          set(near, ends.target);
          set(far, ends.source);
          break;
        default:
          set(near, ends.source);
          set(near, ends.target);
          set(far, ends.source);
          set(far, ends.target);
          break;
      }
    });
    if (!done) return util::cancelled_error();
    for (size_t pos : {hop.near, hop.far}) {
      if (&target(pos) != &own[pos]) continue;
      std::vector<uint64_t>& kept = marks->bits[pos];
      for (size_t w = 0; w < words; ++w) kept[w] &= own[pos][w];
    }
  }
  return marks;
}

}  // namespace

void set_mark_every_hop(bool on) { g_mark_every_hop = on; }

util::Result<std::unique_ptr<pattern_matching::NodeMarks>> mark_hop_ends(
    const CypherExecutor& ex, const Pattern& pattern, const std::vector<HopCondition>& hops,
    std::optional<uint64_t> stops_after) {
  try {
    return build_marks(ex, pattern, hops, stops_after);
  } catch (const std::bad_alloc&) {
    // Memory the marks could not get: the walk as written finds the same matches.
    return std::unique_ptr<pattern_matching::NodeMarks>();
  }
}

}  // namespace mavel::cypher::executor
