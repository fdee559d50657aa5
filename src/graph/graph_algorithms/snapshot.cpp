#include "graph/graph_algorithms/snapshot.h"

#include <algorithm>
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

// Groups the (key, value) pairs that `emit` produces by key into `csr`,
// keeping their order within each key. `emit(f)` must call f(key, value) for
// the same pairs in the same order each time it runs; it runs twice.
//
// A plain counting sort scatters every pair to a random place in arrays the
// size of the graph. Here the pairs are first split by the high bits of their
// key into a few hundred runs, written as sequential streams, and each run is
// then sorted on its own while its slice of the result stays in cache.
template <typename Emit>
void group_by_key(uint32_t key_count, Emit&& emit, Csr& csr) {
  constexpr uint32_t kShift = 12;
  const uint32_t buckets = (key_count >> kShift) + 1;
  std::vector<uint64_t> bucket_start(size_t{buckets} + 1, 0);
  emit([&](uint32_t key, uint32_t) { ++bucket_start[size_t{key >> kShift} + 1]; });
  for (size_t b = 1; b <= buckets; ++b) bucket_start[b] += bucket_start[b - 1];
  const uint64_t total = bucket_start[buckets];
  std::vector<uint32_t> keys(total), values(total);
  {
    std::vector<uint64_t> cursor(bucket_start.begin(), bucket_start.end() - 1);
    emit([&](uint32_t key, uint32_t value) {
      const uint64_t at = cursor[key >> kShift]++;
      keys[at] = key;
      values[at] = value;
    });
  }
  csr.offsets.assign(size_t{key_count} + 1, 0);
  csr.targets.resize(total);
  std::vector<uint64_t> local;
  for (uint32_t b = 0; b < buckets; ++b) {
    const uint32_t first = b << kShift;
    const uint32_t count = std::min<uint32_t>(uint32_t{1} << kShift, key_count - first);
    local.assign(size_t{count} + 1, 0);
    const uint64_t lo = bucket_start[b], hi = bucket_start[size_t{b} + 1];
    for (uint64_t k = lo; k < hi; ++k) ++local[keys[k] - first + 1];
    local[0] = lo;
    for (uint32_t i = 1; i <= count; ++i) local[i] += local[i - 1];
    for (uint32_t i = 0; i < count; ++i) csr.offsets[size_t{first} + i + 1] = local[i + 1];
    for (uint64_t k = lo; k < hi; ++k) csr.targets[local[keys[k] - first]++] = values[k];
  }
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
  const bool out = kind != CsrKind::In;
  const bool in = kind != CsrKind::Out;
  group_by_key(
      live.size(),
      [&](auto&& f) {
        for_each_dense_edge(graph, live, [&](uint32_t s, uint32_t t) {
          if (out) f(s, t);
          if (in) f(t, s);
        });
      },
      csr);
  return csr;
}

namespace {

// One list adjacency: grouped from the edge slots in descending index when
// the lists run that way, else by walking every list.
Csr list_csr(const schema::DirGraph& graph, uint32_t bound, bool outgoing, bool descending) {
  const schema::Graph& g = graph.graph();
  const uint32_t slots = graph.edge_slot_count();
  Csr csr;
  if (descending) {
    group_by_key(
        bound,
        [&](auto&& f) {
          for (uint32_t e = slots; e-- > 0;) {
            std::optional<stable_graph::Endpoints> ends = g.edge_endpoints(e);
            if (!ends) continue;
            if (outgoing) {
              f(ends->source, ends->target);
            } else {
              f(ends->target, ends->source);
            }
          }
        },
        csr);
    return csr;
  }
  csr.offsets.assign(size_t{bound} + 1, 0);
  for (uint32_t e = 0; e < slots; ++e) {
    std::optional<stable_graph::Endpoints> ends = g.edge_endpoints(e);
    if (ends) ++csr.offsets[size_t{outgoing ? ends->source : ends->target} + 1];
  }
  std::vector<uint64_t> cursor = prefix_offsets(csr.offsets);
  csr.targets.resize(csr.offsets.back());
  for (uint32_t v = 0; v < bound; ++v) {
    if (outgoing) {
      for (auto adj : g.out_edges(v)) csr.targets[cursor[v]++] = adj.other;
    } else {
      for (auto adj : g.in_edges(v)) csr.targets[cursor[v]++] = adj.other;
    }
  }
  return csr;
}

}  // namespace

ListCsrs build_list_csrs(const schema::DirGraph& graph) {
  const schema::Graph& g = graph.graph();
  const uint32_t slots = graph.edge_slot_count();
  // A list whose every link goes to a lower edge index holds exactly the
  // node's edges in descending index.
  bool out_descending = true, in_descending = true;
  for (uint32_t e = 0; e < slots; ++e) {
    if (!g.is_live_edge(e)) continue;
    const uint32_t next_out = g.next_out_edge(e);
    const uint32_t next_in = g.next_in_edge(e);
    if (next_out != stable_graph::kNoIndex && next_out >= e) out_descending = false;
    if (next_in != stable_graph::kNoIndex && next_in >= e) in_descending = false;
  }
  const uint32_t bound = graph.node_bound();
  return ListCsrs{list_csr(graph, bound, true, out_descending),
                  list_csr(graph, bound, false, in_descending)};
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
