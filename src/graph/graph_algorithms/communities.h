#pragma once
// Community detection over the whole store, every edge taken as undirected:
// one level of Louvain local moving, and label propagation. Both score their
// partition with compute_modularity.
//
// Both build one undirected snapshot (snapshot.h) from the live edge slots in
// ascending edge index and visit nodes in ascending dense number, so the
// partition is fully determined by the store.
//
// How the scores relate to the textbook definitions:
// - Louvain's gain for moving node i from community a to c is
//   (k_in(c) / m - tot(c) * resolution * k_i / (2m)^2)
//     - (k_in(a) / m - (tot(a) - k_i) * resolution * k_i / (2m)^2),
//   with m the total edge weight; the textbook change in modularity is
//   k_in / m - resolution * tot * k_i / (2 m^2), so the penalty term here is
//   half the textbook one and the method favours larger communities than
//   textbook Louvain at the same resolution.
// - compute_modularity sums, over the edges inside communities (each edge
//   once), w - k_s * k_t / (2m), and divides by 2m. Textbook modularity sums
//   over every ordered pair of nodes of a community, joined by an edge or not;
//   this score leaves out the pairs no edge joins, so it is not the textbook
//   value (one edge between two nodes scores 0.25, not 0).
// - The resolution does not enter the reported score.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::graph_algorithms {

// A partition of the live nodes.
struct CommunityResult {
  // (node index, community id), one per live node in ascending node index;
  // ids are numbered 0, 1, ... by first appearance in that order.
  std::vector<std::pair<uint32_t, uint32_t>> assignments;
  uint32_t num_communities = 0;
  double modularity = 0.0;
};

// One level of Louvain local moving (at most 100 sweeps) with edge weights
// from `weight_property` (1.0 when absent or not a number).
CommunityResult louvain_communities(const schema::DirGraph& graph,
                                    std::optional<std::string_view> weight_property,
                                    double resolution);

// Label propagation for at most `max_iterations` sweeps; ties go to the label
// counted first in the node's adjacency.
CommunityResult label_propagation(const schema::DirGraph& graph, uint64_t max_iterations);

// The score described above for a partition given per node index
// (`community` and `member` sized by the node bound; non-members are left out
// of the degrees), with total weight m; 0.0 when m is 0.
double compute_modularity(const schema::DirGraph& graph, const std::vector<uint32_t>& community,
                          const std::vector<uint8_t>& member,
                          std::optional<std::string_view> weight_property, double m);

// Renumbers per-dense-number labels by first appearance and pairs them with
// their node indices (shared by both methods).
CommunityResult number_communities(const std::vector<uint32_t>& nodes,
                                   const std::vector<uint32_t>& labels);

}  // namespace mavel::graph_algorithms
