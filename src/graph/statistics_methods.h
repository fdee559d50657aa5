#pragma once
// Statistics of one property over the parent groups of a selection level, and the division
// of a level into parent groups that calculate and count share.
//
// Groups come in the fixed retrieval order (the parentless group first, then by ascending
// parent index). Node indices in a group may be stale; readers skip those that do not
// name a live node, but they still count in a group's size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "datatypes/values/values.h"
#include "graph/schema/schema.h"

namespace mavel::statistics_methods {

using values::Value;

// One group of a level: the node it was reached from (none for the parentless group), a
// copy of its entries in stored order, and whether the parent was removed after the group
// was made (its slot's present node, if any, is not the parent: see schema::group_parent).
struct ParentChildPair {
  std::optional<uint32_t> parent;
  std::vector<uint32_t> children;
  bool parent_removed = false;

  const schema::NodeData* parent_node(const schema::DirGraph& graph) const {
    return schema::group_parent(graph, parent, parent_removed);
  }
};

// The groups of level `level_index` (the last level when absent). A level index past the
// end, or a level without groups, gives no pair.
std::vector<ParentChildPair> get_parent_child_pairs(const schema::CurrentSelection& selection,
                                                    std::optional<size_t> level_index);
// The same groups read in place, for readers that need no copy of their entries; valid
// while the selection is unchanged.
std::vector<schema::GroupView> parent_child_groups(const schema::CurrentSelection& selection,
                                                   std::optional<size_t> level_index);

// The statistics of one property over one group.
struct PropertyStats {
  std::optional<uint32_t> parent_idx;
  std::optional<std::string> parent_type;  // present when the parent is a live node
  std::optional<Value> parent_title;
  std::optional<Value> parent_id;
  std::string property;
  std::string value_type = "unknown";
  size_t children_count = 0;
  size_t property_count = 0;
  size_t valid_count = 0;  // live children holding a value that is neither Null nor ""
  std::optional<double> sum, avg, min, max;
  bool is_numeric = false;

  static PropertyStats make(const ParentChildPair& pair, const schema::DirGraph& graph,
                            std::string property);
};

// Fills counts, value_type, sum, min, max and is_numeric from the children.
void calculate_stats_for_nodes(const schema::DirGraph& graph, std::span<const uint32_t> children,
                               const std::string& property, PropertyStats& stats);

// The statistics of `property` for every group of the level, mean included.
std::vector<PropertyStats> statistics(const schema::DirGraph& graph,
                                      const schema::CurrentSelection& selection,
                                      const std::string& property,
                                      std::optional<size_t> level_index);

// A value read as a number: UniqueId, Int64, Float64, and a String whose whole text is a
// float text. Nothing for every other value.
std::optional<double> as_number(const Value& v);

}  // namespace mavel::statistics_methods
