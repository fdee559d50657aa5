// Strongly connected components: a finish order from a depth-first pass over
// reversed edges, then one depth-first pass over edges in their direction per
// component, taking the finish order backwards. Both passes walk the store's
// per-node lists (newest edge first), read from compact snapshots of those
// lists, with explicit stacks.

#include "graph/graph_algorithms/components.h"
#include "graph/graph_algorithms/snapshot.h"

namespace mavel::graph_algorithms {
namespace {

// Pass one: the order in which nodes finish in depth-first searches over
// incoming edges, started from every live node in ascending index.
std::vector<uint32_t> reverse_finish_order(const schema::DirGraph& graph, const Csr& in,
                                           uint32_t bound) {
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
        for (uint32_t source : in.neighbours(x)) {
          if (!discovered[source]) stack.push_back(source);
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

ComponentList connected_components(const schema::DirGraph& graph) {
  const uint32_t bound = graph.node_bound();
  ComponentList components;
  if (bound == 0) return components;
  const ListCsrs lists = build_list_csrs(graph);
  const std::vector<uint32_t> order = reverse_finish_order(graph, lists.in, bound);
  const Csr& out = lists.out;
  std::vector<uint8_t> discovered(bound, 0);
  std::vector<uint32_t> stack;
  components.nodes.reserve(order.size());
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (discovered[*it]) continue;
    stack.assign(1, *it);
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      stack.pop_back();
      if (discovered[x]) continue;
      discovered[x] = 1;
      for (uint32_t target : out.neighbours(x)) {
        if (!discovered[target]) stack.push_back(target);
      }
      components.nodes.push_back(x);
    }
    components.close();
  }
  return components;
}

}  // namespace mavel::graph_algorithms
