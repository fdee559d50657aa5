#pragma once
// Compact, read-only snapshots of the store for the whole-graph algorithms.
//
// The store keeps its adjacency as linked lists threaded through the edge
// slots, which is right for one-hop questions but slow for algorithms that
// sweep every edge many times. A snapshot numbers the live nodes densely (a
// live node's dense number is its position in the ascending list of live node
// indices) and lays one adjacency out as offset and neighbour arrays (CSR),
// built in linear time from the live edge slots in ascending edge index.
// Every list therefore holds its neighbours in edge-slot order, which is the
// order the algorithms' tie-breaks are defined on.
//
// A snapshot copies only numbers: it stays valid after the store changes, but
// no longer describes it.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "graph/schema/schema.h"

namespace mavel::graph_algorithms {

// Marks a node index with no dense number (a vacant slot).
inline constexpr uint32_t kNoDense = 0xFFFFFFFFu;

// The live nodes of a store in ascending index, with their dense numbers.
struct LiveNodes {
  // Dense number -> node index, ascending.
  std::vector<uint32_t> nodes;
  // Node index -> dense number (kNoDense for a vacant slot); sized by the node bound.
  std::vector<uint32_t> dense;

  uint32_t size() const { return static_cast<uint32_t>(nodes.size()); }
  // The dense number of a node index, or kNoDense for a vacant or out-of-range index.
  uint32_t dense_of(uint32_t node) const { return node < dense.size() ? dense[node] : kNoDense; }
};

// Lists the live nodes of `graph` in one pass over the node slots.
LiveNodes live_nodes(const schema::DirGraph& graph);

// One adjacency over dense numbers: the neighbours of i are
// targets[offsets[i] .. offsets[i + 1]).
struct Csr {
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> targets;

  uint32_t node_count() const {
    return offsets.empty() ? 0 : static_cast<uint32_t>(offsets.size() - 1);
  }
  std::span<const uint32_t> neighbours(uint32_t i) const {
    return {targets.data() + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])};
  }
  uint64_t degree(uint32_t i) const { return offsets[i + 1] - offsets[i]; }
};

// Which lists an adjacency holds, for an edge from s to t.
enum class CsrKind {
  Out,         // t appended to the list of s
  In,          // s appended to the list of t
  Undirected,  // t appended to the list of s, then s to the list of t
};

// Builds one adjacency from the live edge slots in ascending edge index.
// A self-loop puts its node into its own list (twice for Undirected);
// parallel edges repeat the neighbour once per edge.
Csr build_csr(const schema::DirGraph& graph, const LiveNodes& live, CsrKind kind);

// The store's own per-node lists as adjacencies indexed by node index (sized
// by the node bound), each list in the store's order (newest edge first):
// outgoing lists hold targets, incoming lists sources. When every list
// already runs in descending edge index (no edge was added into a reused
// slot) it is built from one sequential sweep of the edge slots; otherwise by
// walking the lists. Both at once: two sweeps of the edge slots in all.
struct ListCsrs {
  Csr out;
  Csr in;
};
ListCsrs build_list_csrs(const schema::DirGraph& graph);

// An undirected adjacency whose entries carry the weight of their edge.
struct WeightedCsr {
  Csr adjacency;
  // Parallel to adjacency.targets.
  std::vector<double> weights;
  // The sum of the weights of all live edges, each edge once, in ascending edge index.
  double total_weight = 0.0;
};

// Builds the undirected adjacency with weights from `edge_weight`.
WeightedCsr build_weighted_undirected(const schema::DirGraph& graph, const LiveNodes& live,
                                      std::optional<std::string_view> weight_property);

// The weight of an edge: 1.0 without a property name, for an index that is
// not a live edge, for an edge without that property and for a property that
// is not a number; otherwise the number as a float.
double edge_weight(const schema::DirGraph& graph, uint32_t edge,
                   std::optional<std::string_view> weight_property);

}  // namespace mavel::graph_algorithms
