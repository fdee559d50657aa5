/*
 * Builds detached node summaries: get_node_info copies the type name, title text and id of the
 * node at that index, or returns nothing when graph.node yields null.
 */
#include "graph/graph_algorithms/node_info.h"

namespace mavel::graph_algorithms {

std::string path_title_text(const values::Value& title) {
  if (title.is_string()) return std::string(title.as_string());
  return title.debug_text();
}

std::optional<PathNodeInfo> get_node_info(const schema::DirGraph& graph, uint32_t node) {
  const schema::NodeData* data = graph.node(node);
  if (data == nullptr) return std::nullopt;
  return PathNodeInfo{data->node_type.str(), path_title_text(data->title), data->id};
}

}  // namespace mavel::graph_algorithms
