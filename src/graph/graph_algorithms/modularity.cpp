// The partition score shared by the community methods, and the numbering of
// their communities.

#include <algorithm>

#include "graph/graph_algorithms/communities.h"

namespace mavel::graph_algorithms {
namespace {

// Edge weights by a property resolved once: a name that was never interned
// is on no edge, so every weight is then 1.0.
class WeightReader {
 public:
  // The property name is looked up once with Symbol::find; when no property is given or the lookup
  // finds nothing, key_ stays empty and every weight reads as 1.0.
  WeightReader(const schema::DirGraph& graph, std::optional<std::string_view> property)
      : graph_(graph) {
    if (property) key_ = interner::Symbol::find(*property);
  }

  // True when every edge weighs 1.0.
  bool unweighted() const { return !key_; }

  // Weight of one edge slot: a missing edge, an edge without properties, a missing key or a
  // non-numeric value all read as 1.0; UniqueId, Int64 and Float64 values convert to double.
  double operator()(uint32_t edge) const {
    if (!key_) return 1.0;
    const schema::EdgeData* data = graph_.edge(edge);
    if (data == nullptr || data->properties.empty()) return 1.0;
    const values::Value* v = data->properties.get(*key_);
    if (v == nullptr) return 1.0;
    switch (v->kind()) {
      case values::Value::Kind::UniqueId:
        return static_cast<double>(v->as_unique_id());
      case values::Value::Kind::Int64:
        return static_cast<double>(v->as_int64());
      case values::Value::Kind::Float64:
        return v->as_float64();
      default:
        return 1.0;
    }
  }

 private:
  const schema::DirGraph& graph_;
  std::optional<interner::Symbol> key_;
};

}  // namespace

// Sums, over each edge whose two ends share a community, its weight minus k_s·k_t/2m, then divides
// by 2m; k is each member node's weighted degree, and with m zero the score is 0.
double compute_modularity(const schema::DirGraph& graph, const std::vector<uint32_t>& community,
                          const std::vector<uint8_t>& member,
                          std::optional<std::string_view> weight_property, double m) {
  if (m == 0.0) return 0.0;
  const WeightReader weight(graph, weight_property);
  const uint32_t bound = graph.node_bound();
  std::vector<double> k(bound, 0.0);
  if (weight.unweighted()) {
    // Sums of 1.0 are exact in any order: count edge ends over the slots
    // instead of walking every list.
    const uint32_t slots = graph.edge_slot_count();
    // Each live slot adds 1.0 to both of its ends, so a self-loop adds 2.0 to its one node.
    for (uint32_t e = 0; e < slots; ++e) {
      std::optional<stable_graph::Endpoints> ends = graph.edge_endpoints(e);
      if (!ends) continue;
      k[ends->source] += 1.0;
      k[ends->target] += 1.0;
    }
    // Nodes outside `member` keep degree 0, so they subtract nothing from the term of an edge that
    // touches them.
    for (uint32_t v = 0; v < bound; ++v) {
      if (v >= member.size() || !member[v]) k[v] = 0.0;
    }
  } else {
    for (uint32_t v = 0; v < bound; ++v) {
      if (!graph.is_live_node(v) || v >= member.size() || !member[v]) continue;
      double sum = 0.0;
      for (auto adj : graph.out_edges(v)) sum += weight(adj.edge);
      for (auto adj : graph.in_edges(v)) sum += weight(adj.edge);
      k[v] = sum;
    }
  }
  const double two_m = 2.0 * m;
  double total = 0.0;
  const uint32_t slots = graph.edge_slot_count();
  for (uint32_t e = 0; e < slots; ++e) {
    std::optional<stable_graph::Endpoints> ends = graph.edge_endpoints(e);
    if (!ends) continue;
    const uint32_t s = ends->source;
    const uint32_t t = ends->target;
    if (s >= community.size() || t >= community.size()) continue;
    if (community[s] != community[t]) continue;
    total += weight(e) - k[s] * k[t] / two_m;
  }
  return total / two_m;
}

// Ids go to labels in order of first appearance along `nodes`: labels 7,3,7 become 0,1,0 with two
// communities.
CommunityResult number_communities(const std::vector<uint32_t>& nodes,
                                   const std::vector<uint32_t>& labels) {
  constexpr uint32_t kUnnumbered = 0xFFFFFFFFu;
  CommunityResult result;
  result.assignments.reserve(nodes.size());
  uint32_t top = 0;
  // The renumber table spans 0 to the largest label, and labels[i] is read for every index of
  // nodes, so labels must be at least as long as nodes.
  for (uint32_t label : labels) top = std::max(top, label + 1);
  std::vector<uint32_t> renumber(top, kUnnumbered);
  for (size_t i = 0; i < nodes.size(); ++i) {
    uint32_t& id = renumber[labels[i]];
    if (id == kUnnumbered) id = result.num_communities++;
    result.assignments.emplace_back(nodes[i], id);
  }
  return result;
}

}  // namespace mavel::graph_algorithms
