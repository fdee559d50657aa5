#pragma once
// Pair searches: shortest paths, hop counts, connectivity and the connection
// types along a path.
//
// These walk the store's own adjacency and keep their per-node marks in the
// thread's scratch area (util/node_marks.h), so a question about two close nodes
// costs what the search touches: no pass over the nodes or the connections,
// and no array sized by the node bound is made or cleared per call.
// Neighbour orders:
// - undirected: the targets of the node's outgoing list (newest edge first),
//   then the sources of its incoming list (newest first), leaving out edges
//   whose source is the node itself, so a self-loop is seen once;
// - directed: the targets of the outgoing list, newest first.
// Searches are breadth-first with the target recognised when first
// discovered, so among equal-length paths the neighbour order decides.
// A source index that is not a live node has no neighbours; a target that is
// not a live node is never discovered. Nothing here fails; a search stopped by
// a request to cancel (util/cancel.h) answers "no path", which the caller drops.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/schema/schema.h"
#include "util/cancel.h"

namespace mavel::graph_algorithms {

// One found path: node indices from source to target, and its edge count.
struct PathResult {
  std::vector<uint32_t> path;
  uint32_t cost = 0;
};

// Calls f(w) for every undirected neighbour w of `node` in order; stops early
// and returns true when f returns true.
template <typename F>
bool for_each_undirected_neighbour(const schema::DirGraph& graph, uint32_t node, F&& f) {
  for (auto adj : graph.out_edges(node)) {
    if (f(adj.other)) return true;
  }
  for (auto adj : graph.in_edges(node)) {
    if (adj.other != node && f(adj.other)) return true;
  }
  return false;
}

// Shortest path over both edge directions; [source] with cost 0 when source
// equals target.
std::optional<PathResult> shortest_path(const schema::DirGraph& graph, uint32_t source,
                                        uint32_t target);

// Shortest path following outgoing edges only.
std::optional<PathResult> shortest_path_directed(const schema::DirGraph& graph, uint32_t source,
                                                 uint32_t target);

// The hop count of the shortest path over both directions (equal to the cost
// shortest_path reports), without building a path: searched from both ends,
// the smaller frontier first.
std::optional<uint32_t> shortest_path_cost(const schema::DirGraph& graph, uint32_t source,
                                           uint32_t target);

// Hop counts for many pairs, each searched as shortest_path_cost does; one
// answer per pair, in order. A pair naming a node that is not live gets
// nothing, unless its two ends are equal (0).
std::vector<std::optional<uint32_t>> shortest_path_cost_batch(
    const schema::DirGraph& graph, const std::vector<std::pair<uint32_t, uint32_t>>& pairs);

// True when shortest_path finds a path. Searches from both ends and answers
// as soon as they meet, or as soon as either end has no node left to reach.
bool are_connected(const schema::DirGraph& graph, uint32_t source, uint32_t target);

// One entry per step of `path`: the type of the newest edge from a to b, else
// of the newest edge from b to a, else nothing.
std::vector<std::optional<std::string>> get_path_connections(const schema::DirGraph& graph,
                                                             const std::vector<uint32_t>& path);

}  // namespace mavel::graph_algorithms
