#pragma once
// Centrality measures over the whole store: degree, closeness, betweenness
// (Brandes, with an optional fixed sample of sources) and PageRank.
//
// Each scores every live node once and returns the entries in score order:
// higher scores first, ties (equal scores, or a NaN on either side) in
// ascending node index. Adjacencies are snapshots (snapshot.h) built from the
// live edge slots in ascending edge index; parallel edges count once each.
// Nothing here fails.

#include <cstdint>
#include <optional>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::graph_algorithms {

// One scored node.
struct CentralityResult {
  uint32_t node = 0;
  double score = 0.0;
};

// Sorts by score, highest first; stable, and safe for NaN scores.
void sort_by_score(std::vector<CentralityResult>& results);

// Edge ends per node (a self-loop counts 2), times 1 / (n - 1) when
// normalized and n > 1.
std::vector<CentralityResult> degree_centrality(const schema::DirGraph& graph, bool normalized);

// Closeness towards each node: (r - 1) / s over the r nodes that reach it
// (itself included) at total distance s; normalized, times (r - 1) / (n - 1).
// 0.0 when nothing else reaches the node.
std::vector<CentralityResult> closeness_centrality(const schema::DirGraph& graph, bool normalized);

// Directed betweenness. With a sample size k < n the sources are the k live
// nodes with the lowest indices and the scores are scaled by n / k; a sample
// of 0 gives every score 0.0. Normalized scores are divided by (n-1)(n-2).
// With fewer than 3 live nodes every score is 0.0, in ascending node index.
std::vector<CentralityResult> betweenness_centrality(const schema::DirGraph& graph, bool normalized,
                                                     std::optional<uint64_t> sample_size);

// PageRank by power iteration; dangling nodes spread their rank over every
// node. Stops once the summed absolute change of an iteration falls below
// `tolerance`, or after `max_iterations` iterations.
std::vector<CentralityResult> pagerank(const schema::DirGraph& graph, double damping,
                                       uint64_t max_iterations, double tolerance);

}  // namespace mavel::graph_algorithms
