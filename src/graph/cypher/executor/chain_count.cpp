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

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "graph/cypher/executor/chain_conditions.h"
#include "graph/cypher/executor/connection_pass.h"
#include "graph/cypher/executor/executor.h"

namespace mavel::cypher::executor {
namespace {

using ast::ExprKind;
using ast::PredKind;
using pattern_matching::EdgeDirection;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;

bool plain_hop(const EdgePattern& e) { return !e.var_length && !e.properties; }

// Per node slot of one chain element: 1 where the node passes the element's tests, else 0.
using Marks = std::vector<uint8_t>;

// The count from one pass over the connection slots in order: each connection of a hop's type
// adds the mark of its end node to the tally of its middle node, then the tallies of the
// passing middle nodes are multiplied. Flat arrays and no per-match work; a request to stop
// hands the query back to the row path (nothing), which ends it at its first poll.
std::optional<uint64_t> sweep_two_hop_count(
    const schema::DirGraph& g, const std::array<Marks, 3>& marks, std::span<const uint32_t> middles,
    const EdgePattern& e1, const std::optional<interner::Symbol>& t1, const EdgePattern& e2,
    const std::optional<interner::Symbol>& t2, util::CancelPoll& cancel) {
  const auto& graph = g.graph();
  std::vector<uint64_t> left(g.node_slot_count(), 0), right(g.node_slot_count(), 0);
  const uint8_t* first = marks[0].data();
  const uint8_t* last = marks[2].data();
  // e1 is written a -> b and e2 b -> c: which end of a connection is the middle node.
  const bool left_at_target = e1.direction != EdgeDirection::Incoming;
  const bool left_at_source = e1.direction != EdgeDirection::Outgoing;
  const bool right_at_source = e2.direction != EdgeDirection::Incoming;
  const bool right_at_target = e2.direction != EdgeDirection::Outgoing;
  auto visit = [&](uint32_t e) __attribute__((always_inline)) {
    const stable_graph::Endpoints ends = graph.linked_endpoints(e);
    const interner::Symbol type = graph.linked_edge(e).connection_type;
    if (!t1 || type == *t1) {
      if (left_at_target) left[ends.target] += first[ends.source];
      if (left_at_source) left[ends.source] += first[ends.target];
    }
    if (!t2 || type == *t2) {
      if (right_at_source) right[ends.source] += last[ends.target];
      if (right_at_target) right[ends.target] += last[ends.source];
    }
  };
  if (!for_each_connection_polled(graph, cancel, visit)) return std::nullopt;
  uint64_t total = 0;
  for (uint32_t b : middles) {
    if (marks[1][b] != 0) total += left[b] * right[b];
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
  // One row per element binding its name: a node is tested by moving the binding to it.
  std::array<ResultRow, 3> scratch;
  std::array<uint32_t*, 3> bound{};
  for (int i = 0; i < 3; ++i) {
    if (nodes[i]->variable && !conditions[i].empty()) {
      bound[i] = &scratch[i].node_bindings.insert_or_assign(*nodes[i]->variable, 0).first->second;
    }
  }
  // Whether `node` meets the conditions of element `which` (0 the first end, 1 the middle,
  // 2 the last end); they cannot fail (checked above), a failure would only skip the node.
  auto meets_conditions = [&](int which, uint32_t node) -> bool {
    if (bound[which] != nullptr) *bound[which] = node;
    for (const ast::Predicate* c : conditions[which]) {
      util::Result<bool> r = evaluate_predicate(*c, scratch[which]);
      if (!r.ok() || !*r) return false;
    }
    return true;
  };
  // Per end node: 0 not yet known, 1 passes, 2 fails.
  std::array<std::vector<uint8_t>, 3> memo;
  auto passes = [&](int which, uint32_t node) -> bool {
    if (node >= slots) return false;
    uint8_t& m = memo[which][node];
    if (m != 0) return m == 1;
    const NodePattern& np = *nodes[which];
    const schema::NodeData* data = graph.node(node);
    const bool ok = data != nullptr &&
                    (!np.node_type || data->node_type == std::string_view(*np.node_type)) &&
                    (!np.properties || matcher.node_matches_properties(node, *np.properties)) &&
                    meets_conditions(which, node);
    m = ok ? 1 : 2;
    return ok;
  };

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
  const EdgeDirection e2_from_c = pattern_matching::turned(e2->direction);
  const std::vector<uint32_t> middles = matcher.find_matching_nodes(*nodes[1]);
  const bool in =
      e1->direction != EdgeDirection::Incoming || e2->direction != EdgeDirection::Outgoing;
  const bool out =
      e1->direction != EdgeDirection::Outgoing || e2->direction != EdgeDirection::Incoming;
  if (sweep_beats_walk(graph, middles, out, in)) {
    // The pass reaches a good share of the nodes: each element's candidates are marked up
    // front, the conditions tested only on nodes with a connection (no other can be in a path).
    std::array<Marks, 3> marks;
    for (int i = 0; i < 3; ++i) {
      marks[i].assign(slots, 0);
      const std::vector<uint32_t> found =
          i == 1 ? std::vector<uint32_t>{} : matcher.find_matching_nodes(*nodes[i]);
      for (uint32_t n : i == 1 ? middles : found) {
        marks[i][n] =
            conditions[i].empty() || (graph.graph().has_edges(n) && meets_conditions(i, n));
      }
    }
    return sweep_two_hop_count(graph, marks, middles, *e1, t1, *e2, t2, cancel);
  }
  for (auto& m : memo) m.assign(slots, 0);
  uint64_t total = 0;
  for (uint32_t b : middles) {
    // A request to stop hands the query back to the row path, which ends it at its first poll.
    if (cancel.tick()) return std::nullopt;
    if (!passes(1, b)) continue;
    const uint64_t left = side(b, e1->direction, t1, 0);
    if (left == 0) continue;
    total += left * side(b, e2_from_c, t2, 2);
  }
  return total;
}

}  // namespace mavel::cypher::executor
