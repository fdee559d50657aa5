// shortestPath: a breadth-first search on the store's adjacency that follows only the
// pattern's connection type, direction and properties, up to its maximum hop count, once per
// source node. Each (source, target) pair with a path gives one row; the path is the first
// one found in adjacency order (newest connection first, outgoing before incoming).
// A row with one source and one target searches from both ends at once and stops where the
// two searches meet, then finds among the shortest paths the one the search from the source
// would have found: its cost follows the distance and the degrees, not the hop bound.

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "graph/cypher/executor/column_top_k.h"
#include "graph/cypher/executor/pattern_runner.h"
#include "graph/cypher/executor/strategy_report.h"
#include "util/cancel.h"
#include "util/node_marks.h"
#include "util/work_count.h"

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

// The state of one search: the per-node marks (util/node_marks.h) number the nodes it reached,
// which are kept in the order it reached them.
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
  }

  // Runs the search from `s`; reached(t), path_to(t) and visited() answer afterwards.
  void run(uint32_t s) {
    marks_.reset();
    frontier_.clear();
    info_.clear();
    bound_ = graph_.node_bound();
    if (type_missing_ || s >= bound_) return;
    marks_.emplace(bound_, cleared_);
    mark(s, 0, s, 0);
    frontier_.push_back(s);
    for (size_t head = 0; head < frontier_.size(); ++head) {
      if (poll_.tick()) return;  // the caller reports the cancellation
      const uint32_t u = frontier_[head];
      if (info_[head].depth >= max_hops_) continue;
      if (edge_.direction != EdgeDirection::Incoming) {
        for (auto adj : graph_.out_edges(u)) visit(head, adj.edge, adj.other, adj.data);
      }
      if (edge_.direction != EdgeDirection::Outgoing) {
        for (auto adj : graph_.in_edges(u)) visit(head, adj.edge, adj.other, adj.data);
      }
    }
  }

  bool reached(uint32_t t) const {
    return marks_ && t < bound_ && marks_->has(t) && info_[marks_->value(t)].depth >= min_hops_;
  }
  // The nodes the last search reached, the source first, in the order it reached them.
  const std::vector<uint32_t>& visited() const { return frontier_; }

  PathBinding path_to(uint32_t s, uint32_t t) const {
    PathBinding p;
    p.source = s;
    p.target = t;
    for (uint32_t v = t; v != s;) {
      const Info& info = info_[marks_->value(v)];
      const schema::EdgeData* data = graph_.edge(info.parent_edge);
      p.path.push_back(
          {v, info.parent_edge, data == nullptr ? interner::Symbol() : data->connection_type});
      v = frontier_[info.parent];
    }
    std::reverse(p.path.begin(), p.path.end());
    p.hops = p.path.size();
    return p;
  }

 private:
  struct Info {
    uint32_t depth;
    uint32_t parent;  // the position of the node it was reached from in frontier_
    uint32_t parent_edge;
  };

  void mark(uint32_t v, uint32_t depth, uint32_t parent, uint32_t edge) {
    marks_->set(v, static_cast<uint32_t>(info_.size()));
    info_.push_back(Info{depth, parent, edge});
  }

  template <typename Data>
  void visit(size_t from, uint32_t e, uint32_t v, const Data& data) {
    ++testing::work().shortest_path_steps;
    if (v >= bound_ || marks_->has(v)) return;
    if (edge_.connection_type && data.connection_type != type_) return;
    if (edge_.properties) {
      for (const auto& [key, cond] : *edge_.properties) {
        const Value* value = data.properties.get(key);
        if (value == nullptr || !matcher_.value_matches(*value, cond)) return;
      }
    }
    mark(v, info_[from].depth + 1, static_cast<uint32_t>(from), e);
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
  uint32_t bound_ = 0;
  uint64_t cleared_ = 0;
  std::optional<util::NodeMarks> marks_;
  std::vector<Info> info_;  // one per node of frontier_, in the same order
  std::vector<uint32_t> frontier_;
};

// A connection the pattern may follow: its type and properties.
class EdgeFilter {
 public:
  EdgeFilter(const pattern_matching::PatternExecutor& matcher, const EdgePattern& edge)
      : matcher_(matcher), edge_(edge) {
    if (edge.connection_type) {
      auto sym = interner::Symbol::find(*edge.connection_type);
      type_ = sym.value_or(interner::Symbol());
      missing_ = !sym.has_value() || edge.connection_type->empty();
    }
  }
  // No connection can pass: the type is named by no connection.
  bool none() const { return missing_; }
  template <typename Data>
  bool passes(const Data& data) const {
    if (edge_.connection_type && data.connection_type != type_) return false;
    if (edge_.properties) {
      for (const auto& [key, cond] : *edge_.properties) {
        const Value* value = data.properties.get(key);
        if (value == nullptr || !matcher_.value_matches(*value, cond)) return false;
      }
    }
    return true;
  }

 private:
  const pattern_matching::PatternExecutor& matcher_;
  const EdgePattern& edge_;
  interner::Symbol type_;
  bool missing_ = false;
};

// The search for one (source, target) pair. Both ends grow breadth-first, the smaller side a
// whole level at a time, until a level of one meets the other: the sum of the two depths is
// then the distance d. Every node on a shortest path lies in a layer (its distance from the
// source), found from the meeting nodes back to the source and on to the target. The search
// from the source discovers a node of layer i + 1 first from the earliest node of layer i
// (in its queue order) with a step to it, and every such node is on a shortest path too; so
// replaying that search over the layers alone picks the path it would have picked.
class PairSearch {
 public:
  PairSearch(const schema::DirGraph& graph, const EdgeFilter& filter, EdgeDirection direction)
      : graph_(graph), filter_(filter), direction_(direction) {}

  // The path the search from `s` picks to `t` (s != t, both live), or nothing when none is
  // between `min_hops` and `max_hops` long or the search was cancelled.
  std::optional<PathBinding> run(uint32_t s, uint32_t t, uint64_t min_hops, uint64_t max_hops) {
    if (filter_.none()) return std::nullopt;
    uint64_t made = 0;
    util::NodeMarks marks(graph_.node_bound(), made);
    marks_ = &marks;
    info_.clear();
    std::vector<uint32_t> front_s{s}, front_t{t}, next, met;
    info_of(s).from_s = 0;
    info_of(t).to_t = 0;
    uint32_t depth_s = 0, depth_t = 0;
    while (met.empty()) {
      if (front_s.empty() || front_t.empty() || depth_s + depth_t >= max_hops) {
        return std::nullopt;
      }
      const bool forward = front_s.size() <= front_t.size();
      std::vector<uint32_t>& front = forward ? front_s : front_t;
      const uint32_t depth = (forward ? depth_s : depth_t) + 1;
      next.clear();
      for (uint32_t u : front) {
        if (poll_.tick()) return std::nullopt;
        steps(u, forward, [&](uint32_t, uint32_t w) {
          Info& info = info_of(w);
          uint32_t& mine = forward ? info.from_s : info.to_t;
          if (mine != kUnset) return;
          mine = depth;
          next.push_back(w);
          if ((forward ? info.to_t : info.from_s) != kUnset) met.push_back(w);
        });
      }
      front.swap(next);
      (forward ? depth_s : depth_t) = depth;
    }
    const uint32_t d = depth_s + depth_t;
    if (d < min_hops) return std::nullopt;
    // The layers: the meeting nodes are layer depth_s; earlier layers hold the nodes one
    // step before a later one, at the right distance from the source; later layers the
    // nodes one step after an earlier one, at the right distance from the target.
    std::vector<uint32_t> layer = met, grown;
    for (uint32_t w : met) info_of(w).layer = depth_s;
    for (uint32_t i = depth_s; i-- > 0;) {
      grown.clear();
      for (uint32_t w : layer) {
        steps(w, false, [&](uint32_t, uint32_t v) {
          Info& info = info_of(v);
          if (info.from_s == i && info.layer == kUnset) {
            info.layer = i;
            grown.push_back(v);
          }
        });
      }
      layer.swap(grown);
    }
    layer = met;
    for (uint32_t j = depth_s + 1; j <= d; ++j) {
      grown.clear();
      for (uint32_t u : layer) {
        steps(u, true, [&](uint32_t, uint32_t v) {
          Info& info = info_of(v);
          if (info.to_t == d - j && info.layer == kUnset) {
            info.layer = j;
            grown.push_back(v);
          }
        });
      }
      layer.swap(grown);
    }
    // The search from the source, replayed over the layers.
    layer.assign(1, s);
    for (uint32_t i = 0; i < d; ++i) {
      grown.clear();
      for (uint32_t u : layer) {
        steps(u, true, [&](uint32_t e, uint32_t w) {
          Info& info = info_of(w);
          if (info.layer != i + 1 || info.parent != kUnset) return;
          info.parent = u;
          info.edge = e;
          grown.push_back(w);
        });
      }
      layer.swap(grown);
    }
    PathBinding p;
    p.source = s;
    p.target = t;
    for (uint32_t v = t; v != s; v = info_of(v).parent) {
      const uint32_t e = info_of(v).edge;
      const schema::EdgeData* data = graph_.edge(e);
      p.path.push_back({v, e, data == nullptr ? interner::Symbol() : data->connection_type});
    }
    std::reverse(p.path.begin(), p.path.end());
    p.hops = p.path.size();
    return p;
  }

  bool cancelled() const { return poll_.cancelled(); }

 private:
  static constexpr uint32_t kUnset = 0xFFFFFFFFu;
  struct Info {
    uint32_t from_s = kUnset;  // distance from the source, when reached from it
    uint32_t to_t = kUnset;    // distance to the target, when reached from it
    uint32_t layer = kUnset;
    uint32_t parent = kUnset;
    uint32_t edge = kUnset;
  };
  Info& info_of(uint32_t v) {
    if (!marks_->has(v)) {
      marks_->set(v, static_cast<uint32_t>(info_.size()));
      info_.emplace_back();
    }
    return info_[marks_->value(v)];
  }
  // f(edge, w) for each step the pattern allows from u to w (`forward`), or from w to u,
  // in the order the search from the source takes them.
  template <typename F>
  void steps(uint32_t u, bool forward, F&& f) {
    const bool along = direction_ != EdgeDirection::Incoming;
    const bool against = direction_ != EdgeDirection::Outgoing;
    if (forward ? along : against) {
      for (auto adj : graph_.out_edges(u)) {
        ++testing::work().shortest_path_steps;
        if (filter_.passes(adj.data)) f(adj.edge, adj.other);
      }
    }
    if (forward ? against : along) {
      for (auto adj : graph_.in_edges(u)) {
        ++testing::work().shortest_path_steps;
        if (filter_.passes(adj.data)) f(adj.edge, adj.other);
      }
    }
  }

  const schema::DirGraph& graph_;
  const EdgeFilter& filter_;
  EdgeDirection direction_;
  util::NodeMarks* marks_ = nullptr;
  std::vector<Info> info_;
  util::CancelPoll poll_;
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
  if (auto found = column_candidates(graph, node, matcher.params)) return std::move(*found);
  return matcher.find_matching_nodes(node);
}

// The type of an end that every live node of the type matches (a type and no map), when the
// row does not bind its variable: its candidates are then the type's list.
std::optional<interner::Symbol> whole_type(const NodePattern& node, const ResultRow& row) {
  if (row_path_only() || !node.node_type || (node.properties && !node.properties->empty())) {
    return std::nullopt;
  }
  if (node.variable && (row.holds_null(*node.variable) || row.node(*node.variable) != nullptr)) {
    return std::nullopt;
  }
  return interner::Symbol::find(*node.node_type);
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
  std::optional<Bfs> bfs;
  const EdgeFilter filter(matcher, *edge);
  PairSearch pair(graph, filter, edge->direction);
  const uint64_t min_hops =
      edge->var_length ? std::max<uint64_t>(edge->var_length->min, 1) : uint64_t{1};
  const uint64_t max_hops = edge->var_length ? edge->var_length->max : uint64_t{1};
  std::vector<ResultRow> out;
  std::vector<std::pair<uint32_t, uint32_t>> placed;
  for (ResultRow& row : rs.rows) {
    const std::vector<uint32_t> sources = end_candidates(graph, matcher, *first, row);
    // Where the targets are the nodes of a type, the nodes each search reached are tested and
    // put in type-list order, instead of every node of the type tested after each search.
    const std::optional<interner::Symbol> target_type = whole_type(*last, row);
    const bool listed = !target_type || graph.type_node_count(*target_type) <= 1;
    const std::vector<uint32_t> targets =
        listed ? end_candidates(graph, matcher, *last, row) : std::vector<uint32_t>();
    const size_t before = out.size();
    auto emit = [&](uint32_t s, uint32_t t) {
      ResultRow r = row;
      if (first->variable) r.node_bindings.insert_or_assign(*first->variable, s);
      if (last->variable) r.node_bindings.insert_or_assign(*last->variable, t);
      r.path_bindings.insert_or_assign(assignment.variable, bfs->path_to(s, t));
      out.push_back(std::move(r));
    };
    // The search from both ends is a rule: the reference mode searches from the source.
    if (listed && sources.size() == 1 && targets.size() == 1 && !row_path_only()) {
      const uint32_t s = sources.front(), t = targets.front();
      std::optional<PathBinding> path;
      if (s != t) path = pair.run(s, t, min_hops, max_hops);
      if (pair.cancelled() || util::cancel_seen()) return util::cancelled_error();
      if (path) {
        ResultRow r = row;
        if (first->variable) r.node_bindings.insert_or_assign(*first->variable, s);
        if (last->variable) r.node_bindings.insert_or_assign(*last->variable, t);
        r.path_bindings.insert_or_assign(assignment.variable, std::move(*path));
        out.push_back(std::move(r));
      }
    } else {
      // Many ends: one search per source answers every target.
      if (!bfs) bfs.emplace(graph, matcher, *edge);
      for (uint32_t s : sources) {
        bfs->run(s);
        if (util::cancel_seen()) return util::cancelled_error();
        if (listed) {
          for (uint32_t t : targets) {
            if (t != s && bfs->reached(t)) emit(s, t);
          }
          continue;
        }
        placed.clear();
        for (uint32_t t : bfs->visited()) {
          if (t == s || !bfs->reached(t) || !graph.is_live_node_of_type(t, *target_type)) continue;
          placed.emplace_back(graph.type_list_position(t), t);
        }
        std::sort(placed.begin(), placed.end());
        for (const auto& [pos, t] : placed) emit(s, t);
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
