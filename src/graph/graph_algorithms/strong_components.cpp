// Strongly connected components: a finish order from a depth-first pass over
// reversed edges, then one depth-first pass over edges in their direction per
// component, taking the finish order backwards. Both passes walk the store's
// own lists (newest edge first) with explicit stacks.

#include "graph/graph_algorithms/components.h"

namespace mavel::graph_algorithms {
namespace {

// Pass one: the order in which nodes finish in depth-first searches over
// incoming edges, started from every live node in ascending index.
std::vector<uint32_t> reverse_finish_order(const schema::DirGraph& graph, uint32_t bound) {
  std::vector<uint8_t> discovered(bound, 0), finished(bound, 0);
  std::vector<uint32_t> order, stack;
  order.reserve(graph.node_count());
  for (uint32_t i = 0; i < bound; ++i) {
    if (!graph.is_live_node(i) || discovered[i]) continue;
    stack.assign(1, i);
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      if (!discovered[x]) {
        discovered[x] = 1;
        for (auto adj : graph.in_edges(x)) {
          if (!discovered[adj.other]) stack.push_back(adj.other);
        }
        continue;
      }
      stack.pop_back();
      if (!finished[x]) {
        finished[x] = 1;
        order.push_back(x);
      }
    }
  }
  return order;
}

}  // namespace

std::vector<Component> connected_components(const schema::DirGraph& graph) {
  const uint32_t bound = graph.node_bound();
  std::vector<Component> components;
  if (bound == 0) return components;
  const std::vector<uint32_t> order = reverse_finish_order(graph, bound);
  std::vector<uint8_t> discovered(bound, 0);
  std::vector<uint32_t> stack;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (discovered[*it]) continue;
    Component component;
    stack.assign(1, *it);
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      stack.pop_back();
      if (discovered[x]) continue;
      discovered[x] = 1;
      for (auto adj : graph.out_edges(x)) {
        if (!discovered[adj.other]) stack.push_back(adj.other);
      }
      component.push_back(x);
    }
    components.push_back(std::move(component));
  }
  return components;
}

}  // namespace mavel::graph_algorithms
