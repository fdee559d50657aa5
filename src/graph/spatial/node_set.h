#pragma once
// The nodes a spatial call works on, the properties it reads from them, and
// the selection a spatial filter leaves behind.
//
// The node list is the last selection level's groups joined (group order as
// the level stores them, each list in its order); a node in two groups is
// listed twice. An empty last level lists nothing: unlike the narrowing
// calls, spatial calls never read an empty selection as the whole graph.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/filtering_methods/prefetch.h"
#include "graph/schema/schema.h"

namespace mavel::spatial {

// Calls fn(node_index) for every entry of the spatial node list, in order,
// prefetching the slots and property blocks of the nodes ahead.
template <typename Fn>
void for_each_listed_node(const schema::DirGraph& graph, const schema::CurrentSelection& selection,
                          Fn&& fn) {
  const schema::SelectionLevel* level = selection.last_level();
  if (level == nullptr) return;
  for (const schema::GroupView& g : level->selections) {
    for (size_t p = 0; p < g.nodes.size(); ++p) {
      filtering_methods::prefetch_ahead(graph, g.nodes, p);
      fn(g.nodes[p]);
    }
  }
}

// Reads one named property of listed nodes. The name is looked up in the
// interner once; a name never interned is held by no node.
class PropertyReader {
 public:
  explicit PropertyReader(std::string_view name) : symbol_(interner::Symbol::find(name)) {}

  // The property's value on a live node with properties; the id and title
  // fields are never consulted. Nothing otherwise (a vacant or
  // out-of-range slot included).
  schema::PropRef read(const schema::DirGraph& graph, uint32_t node) const {
    if (!symbol_) return {};
    const schema::NodeData* data = graph.node(node);
    if (data == nullptr) return {};
    return graph.props(*data).get(*symbol_);
  }

 private:
  std::optional<interner::Symbol> symbol_;
};

// Makes `selection` hold the result of a spatial filter: every level and plan
// step dropped, one level whose group without parent is `nodes` (kept as
// given, repetitions included), and one plan step named `operation` with no
// node type and estimated and actual rows both the number of entries.
void set_filter_result(schema::CurrentSelection& selection, std::string operation,
                       std::vector<uint32_t> nodes);

}  // namespace mavel::spatial
