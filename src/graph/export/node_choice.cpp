/*
 * Picks the selection an export reads, and builds NodeChoice's node list and bitset from a
 * selection's last level.
 */
#include "graph/export/node_choice.h"

namespace mavel::graph_export {

const schema::CurrentSelection* choose_selection(const schema::CurrentSelection& selection,
                                                 std::optional<bool> selection_only) {
  // An explicit flag wins; only when it is absent does a non-empty last level decide.
  if (selection_only.has_value()) return *selection_only ? &selection : nullptr;
  const schema::SelectionLevel* last = selection.last_level();
  return last != nullptr && last->node_count() > 0 ? &selection : nullptr;
}

NodeChoice::NodeChoice(const schema::DirGraph& graph, const schema::CurrentSelection* selection)
    : graph_(graph) {
  const schema::SelectionLevel* last = selection == nullptr ? nullptr : selection->last_level();
  if (last == nullptr) return;
  whole_ = false;
  bound_ = graph.node_slot_count();
  // One bit per node slot: 130 slots need (130+63)/64 = 3 words.
  bits_.assign((static_cast<size_t>(bound_) + 63) / 64, 0);
  for (const schema::GroupView& g : last->selections) {
    for (uint32_t i : g.nodes) {
      if (!graph.is_live_node(i)) continue;
      uint64_t& word = bits_[i >> 6];
      const uint64_t bit = uint64_t{1} << (i & 63);
      // Index 70 is bit 6 of word 1. A bit already set marks a repeat, so the node keeps its first
      // place in the list.
      if ((word & bit) != 0) continue;
      word |= bit;
      list_.push_back(i);
    }
  }
}

}  // namespace mavel::graph_export
