// Node retrieval over the last level of a selection.

#include "graph/data_retrieval/data_retrieval.h"

#include <algorithm>
#include <limits>

namespace mavel::data_retrieval {

using schema::CurrentSelection;
using schema::DirGraph;
using schema::NodeData;
using schema::SelectionLevel;

namespace {

// The largest size_t, so the out.size() >= limit test in take_live never stops a walk.
constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// Fills the parent fields of a group from its parent key.
void describe_parent(const DirGraph& graph, const GroupRef& g, LevelNodes& group) {
  // A null parent key marks the group reached from no node: it is titled "Root" and every parent
  // field stays absent.
  if (!g.parent) {
    group.parent_title = "Root";
    return;
  }
  // The index is kept even when the parent slot is empty, so callers can still report which node
  // the group came from.
  group.parent_idx = *g.parent;
  const NodeData* node = schema::group_parent(graph, g);
  if (node == nullptr) {
    group.parent_title = "Unknown";
    return;
  }
  // Type and id are set only for a live parent; a non-String title still gives "Unknown" here, but
  // those two fields are still filled.
  group.parent_title = node->title.is_string() ? std::string(node->title.as_string()) : "Unknown";
  group.parent_type = node->node_type.str();
  group.parent_id = node->id;
}

// Appends the live nodes of `nodes` to `out` until it holds `limit` entries.
void take_live(const DirGraph& graph, std::span<const uint32_t> nodes, size_t limit,
               std::vector<uint32_t>& out) {
  for (uint32_t i : nodes) {
    // The cap is tested against the total size of out before each node, so a limit of 0 adds
    // nothing and entries already in out count toward it.
    if (out.size() >= limit) return;
    if (graph.is_live_node(i)) out.push_back(i);
  }
}

}  // namespace

std::vector<GroupRef> ordered_groups(const SelectionLevel& level) {
  std::vector<GroupRef> groups;
  groups.reserve(level.selections.size());
  groups.assign(level.selections.begin(), level.selections.end());
  // Sorting is skipped for zero or one group, and when the level reports its groups already in
  // parent order.
  if (groups.size() > 1 && !level.selections.in_parent_order()) {
    std::sort(groups.begin(), groups.end(), schema::parent_order);
  }
  return groups;
}

std::vector<LevelNodes> get_nodes(const DirGraph& graph, const CurrentSelection& selection,
                                  std::optional<size_t> level_index,
                                  std::optional<std::span<const uint32_t>> indices,
                                  std::optional<size_t> max_nodes) {
  const size_t limit = max_nodes.value_or(kNoLimit);
  std::vector<LevelNodes> out;
  // Node retrieval, like the narrowing calls, reads a level that no call has
  // narrowed as every live node.
  const SelectionLevel* last = selection.last_level();
  const bool whole_graph =
      last == nullptr || last->scope(schema::FreshLevel::AllNodes) == schema::LevelScope::AllNodes;
  // An explicit index list takes precedence over the level, even over a narrowed one.
  if (indices || whole_graph) {
    LevelNodes group;
    if (indices) {
      group.parent_title = "Direct Lookup";
      take_live(graph, *indices, limit, group.nodes);
    } else {
      group.parent_title = "Root";
      // Nodes are taken from the store's node_indices in slot order with no liveness test here,
      // until the cap is reached.
      for (uint32_t i : graph.graph().node_indices()) {
        if (group.nodes.size() >= limit) break;
        group.nodes.push_back(i);
      }
    }
    // These two forms return no group at all when nothing was collected, whereas the level groups
    // below are kept even when empty.
    if (!group.nodes.empty()) out.push_back(std::move(group));
    return out;
  }
  size_t at = level_index.value_or(selection.levels.size() - 1);
  // An explicit level index past the last level gives an empty result.
  if (at >= selection.levels.size()) return out;
  std::vector<GroupRef> groups = ordered_groups(selection.levels[at]);
  out.reserve(groups.size());
  for (const GroupRef& g : groups) {
    LevelNodes group;
    // Each group starts with an empty vector, so max_nodes caps the nodes per group here, not in
    // total.
    take_live(graph, g.nodes, limit, group.nodes);
    describe_parent(graph, g, group);
    out.push_back(std::move(group));
  }
  return out;
}

std::vector<uint32_t> level_indices(const CurrentSelection& selection) {
  std::vector<uint32_t> out;
  const SelectionLevel* level = selection.last_level();
  if (level == nullptr) return out;
  out.reserve(level->node_count());
  // Dead indices are kept, so the result's length equals level_node_count for the same selection.
  for (const GroupRef& g : ordered_groups(*level)) {
    out.insert(out.end(), g.nodes.begin(), g.nodes.end());
  }
  return out;
}

std::vector<uint32_t> live_level_nodes(const DirGraph& graph, const CurrentSelection& selection) {
  std::vector<uint32_t> out;
  const SelectionLevel* level = selection.last_level();
  if (level == nullptr) return out;
  out.reserve(level->node_count());
  // One shared vector and no cap: liveness is the only filter.
  for (const GroupRef& g : ordered_groups(*level)) take_live(graph, g.nodes, kNoLimit, out);
  return out;
}

}  // namespace mavel::data_retrieval
