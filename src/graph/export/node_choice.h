#pragma once
// NodeChoice: which nodes and connections an export writes, shared by every
// writer.
//
// Without a selection: every live node in ascending index order, and every
// live connection (walked per source node, newest first). With a selection:
// the nodes of its last level, groups in the level's map order and each
// group's list in stored order, each live node once (a node listed twice, or
// in two groups, is written once and its connections walked once); vacant and
// out-of-range indices are skipped. The connections written are those whose
// source and target are both chosen, in the order of a walk over each chosen
// node's outgoing list, newest first; a self-loop is written once.
//
// Positions (D3 link ends) count written nodes only, so they always match the
// place of the node's object in the "nodes" array.
//
// Memory: a chosen-node list and a bit per node slot for a selection; nothing
// beyond the store for the whole graph.

#include <cstdint>
#include <optional>
#include <vector>

#include "graph/schema/schema.h"
#include "graph/schema/selection.h"

namespace mavel::graph_export {

// The selection an export reads for the caller's selection_only flag: the
// object's selection when True; none (the whole graph) when False; when
// absent, the selection only if its last level holds at least one node entry.
const schema::CurrentSelection* choose_selection(const schema::CurrentSelection& selection,
                                                 std::optional<bool> selection_only);

class NodeChoice {
 public:
  // `selection` nullptr: the whole graph. A selection without levels chooses
  // the whole graph too. Both must outlive this object and stay unchanged.
  NodeChoice(const schema::DirGraph& graph, const schema::CurrentSelection* selection);

  const schema::DirGraph& graph() const { return graph_; }
  // Number of nodes written.
  size_t node_count() const { return whole_ ? graph_.node_count() : list_.size(); }
  bool is_whole_graph() const { return whole_; }
  // True when the node at `index` is written.
  bool contains(uint32_t index) const {
    if (whole_) return graph_.is_live_node(index);
    return index < bound_ && ((bits_[index >> 6] >> (index & 63)) & 1) != 0;
  }

  // Calls f(index, const NodeData&) per written node, in writing order;
  // stops early when f returns false.
  template <typename F>
  void for_each_node(F&& f) const;
  // Calls f(source, target, const EdgeData&) per written connection, in
  // writing order; stops early when f returns false.
  template <typename F>
  void for_each_edge(F&& f) const;

 private:
  const schema::DirGraph& graph_;
  bool whole_ = true;
  uint32_t bound_ = 0;
  std::vector<uint32_t> list_;
  std::vector<uint64_t> bits_;
};

template <typename F>
void NodeChoice::for_each_node(F&& f) const {
  if (whole_) {
    const uint32_t slots = graph_.node_slot_count();
    for (uint32_t i = 0; i < slots; ++i) {
      const schema::NodeData* node = graph_.node(i);
      if (node != nullptr && !f(i, *node)) return;
    }
    return;
  }
  for (uint32_t i : list_) {
    if (!f(i, *graph_.node(i))) return;
  }
}

template <typename F>
void NodeChoice::for_each_edge(F&& f) const {
  bool go_on = true;
  for_each_node([&](uint32_t source, const schema::NodeData&) {
    for (auto adj : graph_.out_edges(source)) {
      if (!contains(adj.other)) continue;
      if (!f(source, adj.other, adj.data)) {
        go_on = false;
        break;
      }
    }
    return go_on;
  });
}

}  // namespace mavel::graph_export
