#include "graph/graph_algorithms/snapshot.h"

#include <utility>

namespace mavel::graph_algorithms {
namespace {

// The live edges as dense (source, target) pairs, in ascending edge index.
struct DenseEdges {
  std::vector<uint32_t> source;
  std::vector<uint32_t> target;
};

DenseEdges dense_edges(const schema::DirGraph& graph, const LiveNodes& live) {
  DenseEdges out;
  out.source.reserve(graph.edge_count());
  out.target.reserve(graph.edge_count());
  const uint32_t slots = graph.edge_slot_count();
  for (uint32_t e = 0; e < slots; ++e) {
    std::optional<stable_graph::Endpoints> ends = graph.edge_endpoints(e);
    if (!ends) continue;
    out.source.push_back(live.dense_of(ends->source));
    out.target.push_back(live.dense_of(ends->target));
  }
  return out;
}

// Turns per-node counts (in offsets[1..n]) into starting offsets, and returns
// a copy of them to use as fill cursors.
std::vector<uint64_t> prefix_offsets(std::vector<uint64_t>& offsets) {
  for (size_t i = 1; i < offsets.size(); ++i) offsets[i] += offsets[i - 1];
  return std::vector<uint64_t>(offsets.begin(), offsets.end() - 1);
}

// The numeric weight of `value`, or 1.0 for anything that is not a number.
double weight_of(const values::Value* value) {
  if (value == nullptr) return 1.0;
  switch (value->kind()) {
    case values::Value::Kind::UniqueId:
      return static_cast<double>(value->as_unique_id());
    case values::Value::Kind::Int64:
      return static_cast<double>(value->as_int64());
    case values::Value::Kind::Float64:
      return value->as_float64();
    default:
      return 1.0;
  }
}

}  // namespace

LiveNodes live_nodes(const schema::DirGraph& graph) {
  LiveNodes live;
  const uint32_t bound = graph.node_bound();
  live.dense.assign(bound, kNoDense);
  live.nodes.reserve(graph.node_count());
  for (uint32_t i = 0; i < bound; ++i) {
    if (!graph.is_live_node(i)) continue;
    live.dense[i] = static_cast<uint32_t>(live.nodes.size());
    live.nodes.push_back(i);
  }
  return live;
}

Csr build_csr(const schema::DirGraph& graph, const LiveNodes& live, CsrKind kind) {
  const DenseEdges edges = dense_edges(graph, live);
  const size_t m = edges.source.size();
  Csr csr;
  csr.offsets.assign(size_t{live.size()} + 1, 0);
  const bool out = kind != CsrKind::In;
  const bool in = kind != CsrKind::Out;
  for (size_t k = 0; k < m; ++k) {
    if (out) ++csr.offsets[size_t{edges.source[k]} + 1];
    if (in) ++csr.offsets[size_t{edges.target[k]} + 1];
  }
  std::vector<uint64_t> cursor = prefix_offsets(csr.offsets);
  csr.targets.resize(csr.offsets.back());
  for (size_t k = 0; k < m; ++k) {
    const uint32_t s = edges.source[k];
    const uint32_t t = edges.target[k];
    if (out) csr.targets[cursor[s]++] = t;
    if (in) csr.targets[cursor[t]++] = s;
  }
  return csr;
}

double edge_weight(const schema::DirGraph& graph, uint32_t edge,
                   std::optional<std::string_view> weight_property) {
  if (!weight_property) return 1.0;
  const schema::EdgeData* data = graph.edge(edge);
  if (data == nullptr || data->properties.empty()) return 1.0;
  return weight_of(data->properties.get(*weight_property));
}

WeightedCsr build_weighted_undirected(const schema::DirGraph& graph, const LiveNodes& live,
                                      std::optional<std::string_view> weight_property) {
  // A name that was never interned is on no edge: every weight is 1.0.
  std::optional<interner::Symbol> key;
  if (weight_property) key = interner::Symbol::find(*weight_property);

  std::vector<uint32_t> source, target;
  std::vector<double> weight;
  source.reserve(graph.edge_count());
  target.reserve(graph.edge_count());
  weight.reserve(graph.edge_count());
  const uint32_t slots = graph.edge_slot_count();
  for (uint32_t e = 0; e < slots; ++e) {
    std::optional<stable_graph::Endpoints> ends = graph.edge_endpoints(e);
    if (!ends) continue;
    source.push_back(live.dense_of(ends->source));
    target.push_back(live.dense_of(ends->target));
    double w = 1.0;
    if (key) {
      const schema::EdgeData* data = graph.edge(e);
      if (!data->properties.empty()) w = weight_of(data->properties.get(*key));
    }
    weight.push_back(w);
  }

  WeightedCsr out;
  Csr& csr = out.adjacency;
  csr.offsets.assign(size_t{live.size()} + 1, 0);
  for (size_t k = 0; k < source.size(); ++k) {
    ++csr.offsets[size_t{source[k]} + 1];
    ++csr.offsets[size_t{target[k]} + 1];
  }
  std::vector<uint64_t> cursor = prefix_offsets(csr.offsets);
  csr.targets.resize(csr.offsets.back());
  out.weights.resize(csr.offsets.back());
  for (size_t k = 0; k < source.size(); ++k) {
    const uint32_t s = source[k];
    const uint32_t t = target[k];
    const uint64_t a = cursor[s]++;
    csr.targets[a] = t;
    out.weights[a] = weight[k];
    const uint64_t b = cursor[t]++;
    csr.targets[b] = s;
    out.weights[b] = weight[k];
    out.total_weight += weight[k];
  }
  return out;
}

}  // namespace mavel::graph_algorithms
