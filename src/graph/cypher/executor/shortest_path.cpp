// shortestPath: a breadth-first search on the store's adjacency that follows only the
// pattern's connection type, direction and properties, up to its maximum hop count, once per
// source node. Each (source, target) pair with a path gives one row; the path is the first
// one found in adjacency order (newest connection first, outgoing before incoming).

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "graph/cypher/executor/pattern_runner.h"
#include "util/cancel.h"

namespace mavel::cypher::executor {
namespace {

using pattern_matching::EdgeDirection;
using pattern_matching::EdgePattern;
using pattern_matching::NodePattern;
using pattern_matching::Pattern;

constexpr const char* kBadIndex = "Invalid pattern index for shortestPath";
constexpr const char* kTooShort = "shortestPath requires a pattern like (a)-[:REL*..N]->(b)";
constexpr const char* kNoStart = "shortestPath pattern must start with a node";
constexpr const char* kNoEnd = "shortestPath pattern must end with a node";

// The reusable state of one search: a stamp per node slot marks what this search reached.
class Bfs {
 public:
  Bfs(const schema::DirGraph& graph, const pattern_matching::PatternExecutor& matcher,
      const EdgePattern& edge)
      : graph_(graph), matcher_(matcher), edge_(edge) {
    if (edge.connection_type) {
      auto sym = interner::Symbol::find(*edge.connection_type);
      type_ = sym.value_or(interner::Symbol());
      type_missing_ = !sym.has_value() || edge.connection_type->empty();
    }
    if (edge.var_length) {
      min_hops_ = edge.var_length->min == 0 ? 1 : edge.var_length->min;
      max_hops_ = edge.var_length->max;
    }
    const size_t n = graph.node_slot_count();
    stamp_.assign(n, 0);
    depth_.assign(n, 0);
    parent_node_.assign(n, 0);
    parent_edge_.assign(n, 0);
  }

  // Runs the search from `s`; reached(t) and path_to(t) answer afterwards.
  void run(uint32_t s) {
    ++generation_;
    frontier_.clear();
    if (type_missing_ || s >= stamp_.size()) return;
    mark(s, 0, s, 0);
    frontier_.push_back(s);
    for (size_t head = 0; head < frontier_.size(); ++head) {
      if (poll_.tick()) return;  // the caller reports the cancellation
      const uint32_t u = frontier_[head];
      if (depth_[u] >= max_hops_) continue;
      if (edge_.direction != EdgeDirection::Incoming) {
        for (auto adj : graph_.out_edges(u)) visit(u, adj.edge, adj.other, adj.data);
      }
      if (edge_.direction != EdgeDirection::Outgoing) {
        for (auto adj : graph_.in_edges(u)) visit(u, adj.edge, adj.other, adj.data);
      }
    }
  }

  bool reached(uint32_t t) const {
    return t < stamp_.size() && stamp_[t] == generation_ && depth_[t] >= min_hops_;
  }

  PathBinding path_to(uint32_t s, uint32_t t) const {
    PathBinding p;
    p.source = s;
    p.target = t;
    for (uint32_t v = t; v != s; v = parent_node_[v]) {
      const schema::EdgeData* data = graph_.edge(parent_edge_[v]);
      p.path.push_back(
          {v, parent_edge_[v], data == nullptr ? interner::Symbol() : data->connection_type});
    }
    std::reverse(p.path.begin(), p.path.end());
    p.hops = p.path.size();
    return p;
  }

 private:
  void mark(uint32_t v, uint32_t depth, uint32_t parent, uint32_t edge) {
    stamp_[v] = generation_;
    depth_[v] = depth;
    parent_node_[v] = parent;
    parent_edge_[v] = edge;
  }

  template <typename Data>
  void visit(uint32_t u, uint32_t e, uint32_t v, const Data& data) {
    if (v >= stamp_.size() || stamp_[v] == generation_) return;
    if (edge_.connection_type && data.connection_type != type_) return;
    if (edge_.properties) {
      for (const auto& [key, cond] : *edge_.properties) {
        const Value* value = data.properties.get(key);
        if (value == nullptr || !matcher_.value_matches(*value, cond)) return;
      }
    }
    mark(v, depth_[u] + 1, u, e);
    frontier_.push_back(v);
  }

  const schema::DirGraph& graph_;
  const pattern_matching::PatternExecutor& matcher_;
  util::CancelPoll poll_;
  const EdgePattern& edge_;
  interner::Symbol type_;
  bool type_missing_ = false;
  uint64_t min_hops_ = 1;
  uint64_t max_hops_ = 1;
  std::vector<uint32_t> stamp_, depth_, parent_node_, parent_edge_;
  std::vector<uint32_t> frontier_;
  uint32_t generation_ = 0;
};

// Candidate nodes of an end: the row's node when the variable is bound (if it still passes the
// element's type and properties), else every node the element matches.
std::vector<uint32_t> end_candidates(const schema::DirGraph& graph,
                                     const pattern_matching::PatternExecutor& matcher,
                                     const NodePattern& node, const ResultRow& row) {
  if (node.variable) {
    if (row.holds_null(*node.variable)) return {};
    if (const uint32_t* idx = row.node(*node.variable)) {
      const schema::NodeData* data = graph.node(*idx);
      if (data == nullptr) return {};
      if (node.node_type && data->node_type != std::string_view(*node.node_type)) return {};
      if (node.properties && !matcher.node_matches_properties(*idx, *node.properties)) return {};
      return {*idx};
    }
  }
  return matcher.find_matching_nodes(node);
}

}  // namespace

util::Result<ResultSet> CypherExecutor::execute_shortest_path(const ast::MatchClause& clause,
                                                              ResultSet rs, bool optional) const {
  const ast::PathAssignment& assignment = clause.path_assignments.front();
  if (assignment.pattern_index >= clause.patterns.size()) return util::value_error(kBadIndex);
  const Pattern& pattern = clause.patterns[assignment.pattern_index];
  if (pattern.elements.size() < 3) return util::value_error(kTooShort);
  const auto* first = std::get_if<NodePattern>(&pattern.elements.front());
  if (first == nullptr) return util::value_error(kNoStart);
  const auto* last = std::get_if<NodePattern>(&pattern.elements.back());
  if (last == nullptr) return util::value_error(kNoEnd);
  const auto* edge = std::get_if<EdgePattern>(&pattern.elements[1]);
  if (edge == nullptr) return util::value_error(kTooShort);

  auto matcher =
      pattern_matching::PatternExecutor::make_lightweight_with_params(graph, std::nullopt, params);
  Bfs bfs(graph, matcher, *edge);
  std::vector<ResultRow> out;
  for (ResultRow& row : rs.rows) {
    const std::vector<uint32_t> sources = end_candidates(graph, matcher, *first, row);
    const std::vector<uint32_t> targets = end_candidates(graph, matcher, *last, row);
    const size_t before = out.size();
    for (uint32_t s : sources) {
      bfs.run(s);
      if (util::cancel_seen()) return util::cancelled_error();
      for (uint32_t t : targets) {
        if (t == s || !bfs.reached(t)) continue;
        ResultRow r = row;
        if (first->variable) r.node_bindings.insert_or_assign(*first->variable, s);
        if (last->variable) r.node_bindings.insert_or_assign(*last->variable, t);
        r.path_bindings.insert_or_assign(assignment.variable, bfs.path_to(s, t));
        out.push_back(std::move(r));
      }
    }
    if (optional && out.size() == before) {
      bind_unmatched_to_null(clause, row);
      out.push_back(std::move(row));
    }
  }
  rs.rows = std::move(out);
  return rs;
}

}  // namespace mavel::cypher::executor
