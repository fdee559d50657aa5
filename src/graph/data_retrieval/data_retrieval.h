#pragma once
// Node retrieval: the nodes of a selection's last level, grouped by the
// parent each group was reached from, and the light reads over the same
// level (indices, counts, live nodes).
//
// Groups are visited in a fixed order, the parentless group first and then
// by ascending parent index, so that every read of one level lists nodes in
// the same order. A node index is "live" when it names a node slot that holds
// a node; reads skip the others unless they say otherwise.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "datatypes/values/values.h"
#include "graph/schema/schema.h"

namespace mavel::data_retrieval {

// One parent group of retrieved nodes.
struct LevelNodes {
  // The parent's title when it is a String; "Unknown" for a parent that is
  // not a live node or whose title is not a String; "Root" for a group
  // without parent and for the whole graph; "Direct Lookup" for an explicit
  // index list.
  std::string parent_title;
  // The group's live nodes in group order, capped by the limit. The indices
  // name nodes of the store the groups were collected from.
  std::vector<uint32_t> nodes;
  // The parent node's type and a copy of its id; absent for "Root", "Direct
  // Lookup" and a parent that is not live.
  std::optional<std::string> parent_type;
  std::optional<values::Value> parent_id;
  // Present whenever the group has a parent, live or not.
  std::optional<uint32_t> parent_idx;
};

// One group of a level: its parent, its node list and whether the parent was
// removed since (take the parent through schema::group_parent).
using GroupRef = schema::GroupView;

// The groups of a level in retrieval order (schema::parent_order): no parent
// first, then ascending parent index.
std::vector<GroupRef> ordered_groups(const schema::SelectionLevel& level);

// Collects the nodes to retrieve:
// - with `indices`: the live ones among them in the given order (duplicates
//   repeat), as one "Direct Lookup" group, or nothing when none is live;
// - when the selection has no level, or its last level reads as all nodes
//   (scope(FreshLevel::AllNodes)): every live node in slot
//   order as one "Root" group, or nothing on an empty store;
// - otherwise every group of the level (`level_index`, or the last level; a
//   level past the end gives nothing), each with its live nodes.
// `max_nodes` caps the nodes in total for the first two forms and per group
// for the third.
std::vector<LevelNodes> get_nodes(const schema::DirGraph& graph,
                                  const schema::CurrentSelection& selection,
                                  std::optional<size_t> level_index,
                                  std::optional<std::span<const uint32_t>> indices,
                                  std::optional<size_t> max_nodes);

// Every node index of the last level in group order, live or not.
std::vector<uint32_t> level_indices(const schema::CurrentSelection& selection);

// The summed lengths of the last level's groups (0 without a level). Inline: node_count
// is little more than this read.
inline size_t level_node_count(const schema::CurrentSelection& selection) {
  const schema::SelectionLevel* level = selection.last_level();
  return level == nullptr ? 0 : level->node_count();
}

// The live nodes of the last level in group order.
std::vector<uint32_t> live_level_nodes(const schema::DirGraph& graph,
                                       const schema::CurrentSelection& selection);

}  // namespace mavel::data_retrieval
