#include "graph/graph_algorithms/snapshot.h"

#include <utility>

namespace mavel::graph_algorithms {
namespace {

// Calls f(dense source, dense target) for every live edge in ascending edge
// index. Without vacant node slots the dense number is the node index, which
// saves a table lookup per end.
template <typename F>
void for_each_dense_edge(const schema::DirGraph& graph, const LiveNodes& live, F&& f) {
  const uint32_t slots = graph.edge_slot_count();
  const bool identity = live.size() == live.dense.size();
  for (uint32_t e = 0; e < slots; ++e) {
    std::optional<stable_graph::Endpoints> ends = graph.edge_endpoints(e);
    if (!ends) continue;
    if (identity) {
      f(ends->source, ends->target);
    } else {
      f(live.dense[ends->source], live.dense[ends->target]);
    }
  }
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
  Csr csr;
  csr.offsets.assign(size_t{live.size()} + 1, 0);
  const bool out = kind != CsrKind::In;
  const bool in = kind != CsrKind::Out;
  for_each_dense_edge(graph, live, [&](uint32_t s, uint32_t t) {
    if (out) ++csr.offsets[size_t{s} + 1];
    if (in) ++csr.offsets[size_t{t} + 1];
  });
  std::vector<uint64_t> cursor = prefix_offsets(csr.offsets);
  csr.targets.resize(csr.offsets.back());
  for_each_dense_edge(graph, live, [&](uint32_t s, uint32_t t) {
    if (out) csr.targets[cursor[s]++] = t;
    if (in) csr.targets[cursor[t]++] = s;
  });
  return csr;
}

namespace {

// Fills every list of an adjacency by walking the store's lists
// by walking them.
void walk_lists(const schema::Graph& g, uint32_t bound, bool outgoing, Csr& csr) {
  for (uint32_t v = 0; v < bound; ++v) {
    uint64_t k = csr.offsets[v];
    if (outgoing) {
      for (auto adj : g.out_edges(v)) csr.targets[k++] = adj.other;
    } else {
      for (auto adj : g.in_edges(v)) csr.targets[k++] = adj.other;
    }
  }
}

}  // namespace

ListCsrs build_list_csrs(const schema::DirGraph& graph) {
  const schema::Graph& g = graph.graph;
  const uint32_t bound = graph.node_bound();
  const uint32_t slots = graph.edge_slot_count();
  ListCsrs csrs;
  csrs.out.offsets.assign(size_t{bound} + 1, 0);
  csrs.in.offsets.assign(size_t{bound} + 1, 0);
  bool out_descending = true, in_descending = true;
  for (uint32_t e = 0; e < slots; ++e) {
    std::optional<stable_graph::Endpoints> ends = g.edge_endpoints(e);
    if (!ends) continue;
    ++csrs.out.offsets[size_t{ends->source} + 1];
    ++csrs.in.offsets[size_t{ends->target} + 1];
    // A list whose every link goes to a lower edge index holds exactly the
    // node's edges in descending index.
    const uint32_t next_out = g.next_out_edge(e);
    const uint32_t next_in = g.next_in_edge(e);
    if (next_out != stable_graph::kNoIndex && next_out >= e) out_descending = false;
    if (next_in != stable_graph::kNoIndex && next_in >= e) in_descending = false;
  }
  std::vector<uint64_t> out_cursor = prefix_offsets(csrs.out.offsets);
  std::vector<uint64_t> in_cursor = prefix_offsets(csrs.in.offsets);
  csrs.out.targets.resize(csrs.out.offsets.back());
  csrs.in.targets.resize(csrs.in.offsets.back());
  if (out_descending || in_descending) {
    for (uint32_t e = slots; e-- > 0;) {
      std::optional<stable_graph::Endpoints> ends = g.edge_endpoints(e);
      if (!ends) continue;
      if (out_descending) csrs.out.targets[out_cursor[ends->source]++] = ends->target;
      if (in_descending) csrs.in.targets[in_cursor[ends->target]++] = ends->source;
    }
  }
  if (!out_descending) walk_lists(g, bound, true, csrs.out);
  if (!in_descending) walk_lists(g, bound, false, csrs.in);
  return csrs;
}

Csr build_list_csr(const schema::DirGraph& graph, bool outgoing) {
  ListCsrs both = build_list_csrs(graph);
  return outgoing ? std::move(both.out) : std::move(both.in);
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
