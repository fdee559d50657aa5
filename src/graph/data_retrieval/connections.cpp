// The connections of a selection's nodes.

#include "graph/data_retrieval/connections.h"

#include <utility>

#include "graph/data_retrieval/data_retrieval.h"
#include "util/prefetch.h"

namespace mavel::data_retrieval {

using schema::DirGraph;
using schema::NodeData;

namespace {

// The connection info of one node, or nothing for a node that is not live or
// has no connection to a live node.
std::optional<ConnectionInfo> node_connections(const DirGraph& graph, uint32_t i) {
  const NodeData* node = graph.node(i);
  if (node == nullptr) return std::nullopt;
  ConnectionInfo info{node, {}, {}};
  for (const auto& adj : graph.in_edges(i)) {
    if (const NodeData* other = graph.node(adj.other)) info.incoming.push_back({&adj.data, other});
  }
  for (const auto& adj : graph.out_edges(i)) {
    if (const NodeData* other = graph.node(adj.other)) info.outgoing.push_back({&adj.data, other});
  }
  if (info.incoming.empty() && info.outgoing.empty()) return std::nullopt;
  return info;
}

void collect(const DirGraph& graph, std::span<const uint32_t> nodes, LevelConnections& group) {
  // Selected nodes are scattered over the store: their slots and list heads
  // are asked for a few nodes ahead, so the misses overlap. Fewer than for a
  // plain walk: each step reads a node's whole lists.
  constexpr size_t kAhead = util::kPrefetchDistance / 2;
  for (size_t k = 0; k < nodes.size() && k < kAhead; ++k) graph.graph().prefetch_node(nodes[k]);
  for (size_t k = 0; k < nodes.size(); ++k) {
    if (k + kAhead < nodes.size()) graph.graph().prefetch_node(nodes[k + kAhead]);
    if (std::optional<ConnectionInfo> info = node_connections(graph, nodes[k])) {
      group.connections.push_back(std::move(*info));
    }
  }
}

}  // namespace

std::string node_title_text(const NodeData& node) {
  return node.title.is_string() ? std::string(node.title.as_string()) : "Unknown";
}

std::vector<LevelConnections> get_connections(const DirGraph& graph,
                                              const schema::CurrentSelection& selection,
                                              std::optional<size_t> level_index,
                                              std::optional<std::span<const uint32_t>> indices) {
  std::vector<LevelConnections> out;
  if (selection.levels.empty()) return out;
  const size_t at = level_index.value_or(selection.levels.size() - 1);
  if (at >= selection.levels.size()) return out;
  if (indices) {
    LevelConnections group;
    group.parent_title = "Direct Lookup";
    collect(graph, *indices, group);
    out.push_back(std::move(group));
    return out;
  }
  const schema::SelectionLevel& level = selection.levels[at];
  if (level.scope(schema::FreshLevel::Nothing) != schema::LevelScope::Groups) return out;
  for (const GroupRef& g : ordered_groups(level)) {
    LevelConnections group;
    if (!g.parent) {
      group.parent_title = "Root";
    } else {
      group.parent_idx = *g.parent;
      group.parent = schema::group_parent(graph, g);
      group.parent_title = group.parent ? node_title_text(*group.parent) : "Unknown";
    }
    collect(graph, g.nodes, group);
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace mavel::data_retrieval
