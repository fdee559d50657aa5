// Strongly connected components: a finish order from a depth-first pass over
// reversed edges, then one depth-first pass over edges in their direction per
// component, taking the finish order backwards. Both passes walk the store's
// per-node lists (newest edge first), read from compact snapshots of those
// lists, with explicit stacks.

#include "graph/graph_algorithms/components.h"
#include "graph/graph_algorithms/snapshot.h"

namespace mavel::graph_algorithms {
namespace {

// One bit per node: a million nodes' marks fit in a core's own cache, where
// a byte each would not, and the searches test marks in random order.
class NodeBits {
 public:
  explicit NodeBits(uint32_t bound) : words_((size_t{bound} + 63) / 64, 0) {}
  bool test(uint32_t i) const { return (words_[i >> 6] >> (i & 63)) & 1; }
  void set(uint32_t i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }

 private:
  std::vector<uint64_t> words_;
};

// Both searches jump between nodes at random: a node's list offsets are asked
// for when it is pushed, so that its visit does not wait for them.

// Pass one: the order in which nodes finish in depth-first searches over
// incoming edges, started from every live node in ascending index.
std::vector<uint32_t> reverse_finish_order(const schema::DirGraph& graph, const Csr& in,
                                           uint32_t bound) {
  NodeBits discovered(bound), finished(bound);
  std::vector<uint32_t> order, stack;
  order.reserve(graph.node_count());
  for (uint32_t i = 0; i < bound; ++i) {
    if (!graph.is_live_node(i) || discovered.test(i)) continue;
    stack.assign(1, i);
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      if (!discovered.test(x)) {
        discovered.set(x);
        for (uint32_t source : in.neighbours(x)) {
          if (!discovered.test(source)) {
            __builtin_prefetch(&in.offsets[source]);
            stack.push_back(source);
          }
        }
        continue;
      }
      stack.pop_back();
      if (!finished.test(x)) {
        finished.set(x);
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
  NodeBits discovered(bound);
  std::vector<uint32_t> stack;
  components.nodes.reserve(order.size());
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (discovered.test(*it)) continue;
    stack.assign(1, *it);
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      stack.pop_back();
      if (discovered.test(x)) continue;
      discovered.set(x);
      for (uint32_t target : out.neighbours(x)) {
        if (!discovered.test(target)) {
          __builtin_prefetch(&out.offsets[target]);
          stack.push_back(target);
        }
      }
      components.nodes.push_back(x);
    }
    components.close();
  }
  return components;
}

}  // namespace mavel::graph_algorithms
