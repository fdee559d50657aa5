// Counting the paths of a two-hop chain without walking them: for
// MATCH (a)-[:R]-(b)-[:S]-(c) WHERE <conditions on a> AND <on b> AND <on c> RETURN count(*)
// the count is the sum over the middle nodes b that pass of (connections to passing a) x
// (connections to passing c). The matcher reports the same paths one by one (connections may
// repeat within a path, and parallel connections are distinct paths), so both give the same
// number. The sides are counted by walking each middle node's connections, or, when the middle
// candidates hold a good share of the connections, by one pass over every connection slot that
// tallies them per middle node in flat arrays. Used only where no condition can fail (known
// parameters and functions, no index access, no list building), so the order in which conditions
// are tried cannot change an error into a result or the reverse.

#include <array>
#include <vector>

#include "absl/functional/function_ref.h"
#include "graph/cypher/executor/chain_conditions.h"
#include "graph/cypher/executor/executor.h"

namespace mavel::cypher::executor {
namespace {

using ast::ExprKind;
using ast::PredKind;
using pattern_matching::EdgeDirection;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;

bool plain_hop(const EdgePattern& e) { return !e.var_length && !e.properties; }

// The count from one pass over the connection slots: each side's connections tallied per
// middle node in flat arrays, then multiplied per middle node. `passes(i, node)` tests end i
// (0 the first end, 1 the middle, 2 the last end).
uint64_t sweep_two_hop_count(const schema::DirGraph& g, const std::vector<uint32_t>& middles,
                             const EdgePattern& e1, const std::optional<interner::Symbol>& t1,
                             const EdgePattern& e2, const std::optional<interner::Symbol>& t2,
                             absl::FunctionRef<bool(int, uint32_t)> passes) {
  const size_t slots = g.node_slot_count();
  std::vector<uint8_t> middle(slots, 0);
  for (uint32_t b : middles) middle[b] = passes(1, b) ? 1 : 0;
  std::vector<uint64_t> left(slots, 0), right(slots, 0);
  // Tallies a connection from `end` to `b` when b is a passing middle node and end passes.
  auto tally = [&](std::vector<uint64_t>& side, int end_index, uint32_t b, uint32_t end) {
    if (middle[b] != 0 && passes(end_index, end)) ++side[b];
  };
  const auto& graph = g.graph();
  for (uint32_t e : graph.edge_indices()) {
    const schema::EdgeData& data = graph.linked_edge(e);
    const stable_graph::Endpoints ends = graph.linked_endpoints(e);
    // e1 is written a -> b (Outgoing), e2 b -> c.
    if (!t1 || data.connection_type == *t1) {
      if (e1.direction != EdgeDirection::Incoming) tally(left, 0, ends.target, ends.source);
      if (e1.direction != EdgeDirection::Outgoing) tally(left, 0, ends.source, ends.target);
    }
    if (!t2 || data.connection_type == *t2) {
      if (e2.direction != EdgeDirection::Incoming) tally(right, 2, ends.source, ends.target);
      if (e2.direction != EdgeDirection::Outgoing) tally(right, 2, ends.target, ends.source);
    }
  }
  uint64_t total = 0;
  for (uint32_t b : middles) {
    if (middle[b] != 0) total += left[b] * right[b];
  }
  return total;
}

}  // namespace

std::optional<uint64_t> CypherExecutor::count_two_hop_chain(const ast::MatchClause& clause,
                                                            const ResultSet& rs,
                                                            const ast::Predicate* filter) const {
  if (clause.patterns.size() != 1 || !clause.path_assignments.empty()) return std::nullopt;
  if (rs.rows.size() != 1) return std::nullopt;
  if (!rs.rows.front().is_blank()) return std::nullopt;
  const auto& el = clause.patterns[0].elements;
  if (el.size() != 5) return std::nullopt;
  std::array<const NodePattern*, 3> nodes = {std::get_if<NodePattern>(&el[0]),
                                             std::get_if<NodePattern>(&el[2]),
                                             std::get_if<NodePattern>(&el[4])};
  const auto* e1 = std::get_if<EdgePattern>(&el[1]);
  const auto* e2 = std::get_if<EdgePattern>(&el[3]);
  if (!nodes[0] || !nodes[1] || !nodes[2] || !e1 || !e2) return std::nullopt;
  if (!plain_hop(*e1) || !plain_hop(*e2)) return std::nullopt;
  // Node names distinct (a repeated name is a join), edge names not read by the filter.
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      if (nodes[i]->variable && nodes[j]->variable && *nodes[i]->variable == *nodes[j]->variable) {
        return std::nullopt;
      }
    }
  }
  // Each condition goes to the one node it reads (conditions reading no node go to b).
  std::array<std::vector<const ast::Predicate*>, 3> conditions;
  if (filter != nullptr) {
    for (const ast::Predicate* c : conjuncts(*filter)) {
      std::vector<std::string> names;
      if (!names_read(*c, params, names)) return std::nullopt;
      int owner = -1;
      for (const std::string& n : names) {
        if ((e1->variable && *e1->variable == n) || (e2->variable && *e2->variable == n)) {
          return std::nullopt;
        }
        for (int i = 0; i < 3; ++i) {
          if (nodes[i]->variable && *nodes[i]->variable == n) {
            if (owner != -1 && owner != i) return std::nullopt;
            owner = i;
          }
        }
      }
      conditions[owner == -1 ? 1 : owner].push_back(c);
    }
  }

  auto matcher =
      pattern_matching::PatternExecutor::make_lightweight_with_params(graph, std::nullopt, params);
  const size_t slots = graph.node_slot_count();
  // Per end node: 0 not yet known, 1 passes, 2 fails.
  std::array<std::vector<uint8_t>, 3> memo;
  ResultRow scratch;
  auto passes = [&](int which, uint32_t node) -> bool {
    if (node >= slots) return false;
    uint8_t& m = memo[which][node];
    if (m != 0) return m == 1;
    const NodePattern& np = *nodes[which];
    const schema::NodeData* data = graph.node(node);
    bool ok = data != nullptr &&
              (!np.node_type || data->node_type == std::string_view(*np.node_type)) &&
              (!np.properties || matcher.node_matches_properties(node, *np.properties));
    if (ok && !conditions[which].empty()) {
      scratch.node_bindings.clear();
      if (np.variable) scratch.node_bindings.insert_or_assign(*np.variable, node);
      for (const ast::Predicate* c : conditions[which]) {
        util::Result<bool> r = evaluate_predicate(*c, scratch);
        if (!r.ok() || !*r) {  // cannot fail (checked above); a failure would only skip
          ok = false;
          break;
        }
      }
    }
    m = ok ? 1 : 2;
    return ok;
  };
  for (auto& m : memo) m.assign(slots, 0);

  std::optional<interner::Symbol> t1, t2;
  if (e1->connection_type) {
    t1 = interner::Symbol::find(*e1->connection_type);
    if (!t1 || e1->connection_type->empty()) return uint64_t{0};
  }
  if (e2->connection_type) {
    t2 = interner::Symbol::find(*e2->connection_type);
    if (!t2 || e2->connection_type->empty()) return uint64_t{0};
  }
  // Connections of b towards one end: `toward_b` is the direction of the arrow as written
  // between that end and b, seen from the end (Outgoing: end -> b).
  auto side = [&](uint32_t b, EdgeDirection dir_from_end, const std::optional<interner::Symbol>& t,
                  int end) -> uint64_t {
    uint64_t n = 0;
    auto take = [&](uint32_t other, const schema::EdgeData& data) {
      if (t && data.connection_type != *t) return;
      if (passes(end, other)) ++n;
    };
    if (dir_from_end != EdgeDirection::Incoming) {
      for (auto adj : graph.in_edges(b)) take(adj.other, adj.data);
    }
    if (dir_from_end != EdgeDirection::Outgoing) {
      for (auto adj : graph.out_edges(b)) take(adj.other, adj.data);
    }
    return n;
  };
  // e2 is written b -> c; seen from c it runs the other way.
  const EdgeDirection e2_from_c = e2->direction == EdgeDirection::Outgoing ? EdgeDirection::Incoming
                                  : e2->direction == EdgeDirection::Incoming
                                      ? EdgeDirection::Outgoing
                                      : EdgeDirection::Both;
  const std::vector<uint32_t> middles = matcher.find_matching_nodes(*nodes[1]);
  const bool in =
      e1->direction != EdgeDirection::Incoming || e2->direction != EdgeDirection::Outgoing;
  const bool out =
      e1->direction != EdgeDirection::Outgoing || e2->direction != EdgeDirection::Incoming;
  if (sweep_beats_walk(graph, middles, out, in)) {
    return sweep_two_hop_count(graph, middles, *e1, t1, *e2, t2, passes);
  }
  uint64_t total = 0;
  for (uint32_t b : middles) {
    if (!passes(1, b)) continue;
    const uint64_t left = side(b, e1->direction, t1, 0);
    if (left == 0) continue;
    total += left * side(b, e2_from_c, t2, 2);
  }
  return total;
}

}  // namespace mavel::cypher::executor
